// A backup job saved and run from the service against a private MariaDB, with its one destination
// on a real server: an FTPS vsftpd (explicit TLS, its self-signed certificate trusted through the
// per-host trust file), an sshd (SFTP, login with a passphrase-protected PuTTY Ed25519 key), and
// s3rver behind the signature-verifying proxy, reached as an S3-compatible store at its own
// endpoint and as Backblaze B2 (the endpoint asked from the Backblaze authorisation stand-in),
// and the Google Drive, Microsoft Graph (OneDrive and OneDrive for Business) and Dropbox
// stand-ins, which accept only the access token the service emulator issued for the destination.
// The run stores and verifies the archive and removes the backup that is past the keep period;
// the service's download and restore messages then bring it back from there. Every request to
// the S3 store passed botocore's signature check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "destinations/destination.h"
#include "run_job_fixture.h"
#include "service/remote_server_request.h"
#include "service/service_records.h"
#include "support/ftp_kind_record.h"
#include "support/ftp_server.h"
#include "support/deployment_file.h"
#include "support/provider_standin.h"
#include "support/s3_store.h"
#include "support/ssh_keys.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "util/names.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
namespace t = message_types;
using testing::files_in;
using testing::json;
using testing::sql_in_zip;

enum class Remote { Ftps, Sftp, S3Compatible, Backblaze, GoogleDrive, OneDrive, OneDriveBusiness, Dropbox };

std::string kind_name(Remote kind) {
  switch (kind) {
    case Remote::Ftps: return "Ftps";
    case Remote::Sftp: return "Sftp";
    case Remote::S3Compatible: return "S3Compatible";
    case Remote::Backblaze: return "Backblaze";
    case Remote::GoogleDrive: return "GoogleDrive";
    case Remote::OneDrive: return "OneDrive";
    case Remote::OneDriveBusiness: return "OneDriveBusiness";
    case Remote::Dropbox: return "Dropbox";
  }
  return "?";
}

bool on_s3(Remote kind) { return kind == Remote::S3Compatible || kind == Remote::Backblaze; }

bool on_graph(Remote kind) { return kind == Remote::OneDrive || kind == Remote::OneDriveBusiness; }

bool on_cloud_drive(Remote kind) { return kind == Remote::GoogleDrive || on_graph(kind) || kind == Remote::Dropbox; }

// s3rver keeps an object's bytes in "<key>._S3rver_object" beside its metadata files.
constexpr std::string_view kS3rverObjectSuffix = "._S3rver_object";

// The S3 kinds' destination record, with the store's keys.
json s3_kind_record(std::int64_t id, Remote kind, const std::string& endpoint, const std::string& bucket) {
  const std::string access_key = testing::S3_ACCESS_KEY;
  const std::string secret_key = testing::S3_SECRET_KEY;
  if (kind == Remote::Backblaze) {
    return {{"DestinationId", id},
            {"DestinationType", 10},
            {"DestinationName", "b2"},
            {"DestinationSettings", "<S BucketName='" + bucket + "'/>"},
            {"AccessInfo", "<A AccountId='" + access_key + "' ApplicationKey='" + secret_key + "'/>"}};
  }
  return {{"DestinationId", id},
          {"DestinationType", 12},
          {"DestinationName", "s3 compatible"},
          {"DestinationSettings", "<S BucketName='" + bucket + "' EndPoint='" + endpoint +
                                      "/' PresetType='Other' SupportConcurrentUpload='true'/>"},
          {"AccessInfo", "<A AccessKey='" + access_key + "' SecretKey='" + secret_key + "'/>"}};
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RemoteDestinationRun : public testing::RunJobEndToEnd, public ::testing::WithParamInterface<Remote> {
 protected:
  void SetUp() override {
    const Remote kind = GetParam();
    std::string skip;
    if (kind == Remote::Ftps) skip = testing::skip_reason_without({"vsftpd", "openssl"});
    if (kind == Remote::Sftp) skip = testing::skip_reason_without({"/usr/sbin/sshd", "puttygen"});
    if (on_s3(kind)) skip = testing::s3_skip_reason();
    if (on_cloud_drive(kind)) skip = testing::ProviderStandIn::skip_reason();
    if (!skip.empty()) GTEST_SKIP() << skip;
    // The store serves every test of the process: it starts before the agent's child reaper, which
    // leaves it alone then.
    if (on_s3(kind)) s3 = &testing::shared_s3_store();
    RunJobEndToEnd::SetUp();
    if (IsSkipped()) return;

    testing::FtpKindRecord remote;
    remote.destination_id = kDestinationId;
    if (kind == Remote::Ftps) {
      ftp = std::make_unique<testing::FtpServer>(testing::FtpServerMode::Explicit);
      // The administrator trusts the server's own certificate for this host only.
      fs::create_directories(agent->app.file("ftps-trust"));
      fs::copy_file(ftp->certificate_file(), agent->app.file("ftps-trust/127.0.0.1.pem"));
      remote.protocol = "ftp";
      remote.ssl_mode = "Explicit";
      remote.port = ftp->port();
      remote.user = ftp->user();
      remote.password = ftp->password();
      folder = "/backups/nightly";
      stored = ftp->root() + folder;
      destination_info = remote.record();
    } else if (kind == Remote::Sftp) {
      ssh = std::make_unique<testing::SshServer>();
      const std::string key = keys.putty_key("agent", "ed25519", 3, "key pass 'x'");
      ssh->authorize_key(keys.public_line(key, "key pass 'x'"));
      remote.port = ssh->port();
      remote.user = ssh->user();
      remote.method = "PublicKey";
      remote.key_text = testing::read_text(key);
      remote.password = "key pass 'x'";
      folder = ssh->files_dir() + "/backups/nightly";
      stored = folder;
      destination_info = remote.record();
    } else if (on_cloud_drive(kind)) {
      set_up_cloud_drive(kind);
    } else {
      s3->reset_verifier();
      const std::string bucket = "dorvex-e2e";
      // Each kind keeps to a key prefix of its own in the shared bucket.
      folder = kind == Remote::Backblaze ? "b2/nightly" : "compatible/nightly";
      stored = s3->data_dir() + "/" + bucket + "/" + folder;
      fs::remove_all(stored);
      if (kind == Remote::Backblaze) {
        backblaze = std::make_unique<testing::BackblazeStandIn>(s3->endpoint());
        testing::merge_deployment_keys({{"backblaze_api_host", backblaze->address()}});
      }
      destination_info = s3_kind_record(kDestinationId, kind, s3->endpoint(), bucket);
    }
    job_destination_configuration = "<JobDestination Path=\"" + folder +
                                    "\" JobDestinationType=\"Regular\"><KeepInfo KeepMonths=\"0\" KeepDays=\"1\"/>"
                                    "<VerificationAfterUploading VerifyFile=\"True\"/></JobDestination>";
  }

  void TearDown() override {
    if (s3 == nullptr) return;
    // The store saw the run's requests, and every one carried a signature botocore agrees with.
    const json log = json::parse(s3->verifier_log());
    EXPECT_GE(log.at("requests").size(), 5u) << log.dump();
    EXPECT_EQ(0, s3->signature_failures()) << log.dump();
  }

  // A cloud drive's stand-in for this test: it keeps the files of the destination's account and
  // accepts only the token the service issues for the destination, which the agent asks for.
  void set_up_cloud_drive(Remote kind) {
    const char* provider = kind == Remote::Dropbox ? "dropbox" : kind == Remote::GoogleDrive ? "google" : "onedrive";
    drive = std::make_unique<testing::ProviderStandIn>(
        provider, testing::ProviderStandInOptions{agent->emulator.state_dir(), {}, 0, {}});
    agent->emulator.add_token(kDestinationId, "e2e-drive-token", epoch_milliseconds_now() + 24 * 3600 * 1000LL);
    int type = 5;
    if (kind == Remote::GoogleDrive) {
      testing::merge_deployment_keys({{"google_drive_host", drive->url("api")}});
      folder = "backups/nightly";
    } else if (on_graph(kind)) {
      testing::merge_deployment_keys({{"microsoft_graph_host", drive->url("graph")}});
      folder = kind == Remote::OneDrive ? "drive/nightly" : "business/nightly";
      type = kind == Remote::OneDrive ? 6 : 9;
    } else {
      testing::merge_deployment_keys(
          {{"dropbox_api_host", drive->url("api")}, {"dropbox_content_host", drive->url("content")}});
      folder = "/backups/nightly";
      type = 4;
    }
    destination_info = {{"DestinationId", kDestinationId},
                        {"DestinationType", type},
                        {"DestinationName", "drive"},
                        {"DestinationSettings", "<S/>"},
                        {"AccessInfo", "<A/>"}};
  }

  // The files directly in the job's folder of the drive's stand-in, which keeps each file's bytes
  // in <account>/blobs/<id>; their names at the drive go to drive_names.
  std::vector<std::string> drive_archives() const {
    const std::string account = std::to_string(kDestinationId);
    const std::string blobs = drive->root() + "/" + account + "/blobs/";
    const Remote kind = GetParam();
    const json files = drive->control(on_graph(kind) ? "graph" : "api", "GET", "files").value(account, json::object());
    std::vector<std::string> archives;
    auto add = [&](const std::string& id, const std::string& name) {
      archives.push_back(blobs + id);
      drive_names[archives.back()] = name;
    };
    if (kind == Remote::GoogleDrive) {
      // Files with ids and parents: those (not trashed) whose parent is a folder named "nightly".
      std::set<std::string> nightly;
      for (const json& entry : files.value("files", json::array())) {
        if (entry.at("name") == "nightly") nightly.insert(entry.at("id").get<std::string>());
      }
      for (const json& entry : files.value("files", json::array())) {
        if (entry.contains("size") && !entry.at("trashed").get<bool>() && nightly.count(entry.at("parents").at(0))) {
          add(entry.at("id"), entry.at("name"));
        }
      }
    } else if (on_graph(kind)) {
      // Items by path.
      const std::string prefix = "/" + folder + "/";
      for (const auto& [path, item] : files.items()) {
        if (item.at("folder") || !path.starts_with(prefix) || path.find('/', prefix.size()) != std::string::npos) continue;
        add(item.at("id"), path.substr(prefix.size()));
      }
    } else {
      // Entries by lower-cased path; ids are "id:<blob>".
      for (const auto& [lower, entry] : files.items()) {
        if (entry.at(".tag") != "file" || !lower.starts_with("/backups/nightly/")) continue;
        add(entry.at("id").get<std::string>().substr(3), entry.at("name"));
      }
    }
    std::sort(archives.begin(), archives.end());
    return archives;
  }

  // The archives the destination holds, as files on this machine's disk (sorted).
  std::vector<std::string> stored_archives() const {
    if (on_cloud_drive(GetParam())) return drive_archives();
    std::vector<std::string> archives = files_in(stored);
    if (on_s3(GetParam())) {
      std::erase_if(archives, [](const std::string& file) { return !file.ends_with(kS3rverObjectSuffix); });
    }
    return archives;
  }

  // The name at the destination of one of stored_archives().
  std::string archive_name(const std::string& file) const {
    if (on_cloud_drive(GetParam())) return drive_names.at(file);
    std::string name = fs::path(file).filename();
    if (on_s3(GetParam())) name.resize(name.size() - kS3rverObjectSuffix.size());
    return name;
  }

  // A backup of "shop" made ten days ago and known to the service, its file put in the
  // destination folder by the agent's own adapter. Returns its object id.
  std::int64_t plant_old_backup(const std::string& file) {
    fs::create_directories(agent->app.file("old"));
    std::ofstream(agent->app.file("old/" + file)) << "an old archive";
    json record = destination_info;
    record["DestinationPath"] = folder;
    auto adapter = Destination().get_destination_instance(record);
    adapter->connect();
    adapter->send_backup_to_destination(agent->app.file("old/"), file);
    adapter->close_connection();

    BackupObjectRecord object;
    object.destination_id = kDestinationId;
    object.object_type = 1;
    object.object_name = "shop";
    object.is_success = true;
    object.folder = folder;
    object.backup_at = epoch_milliseconds_now() - 10 * 24 * 3600 * 1000LL;
    object.files = {{file, std::nullopt, 14}};
    object.size = object.archive_size = 14;
    object.is_cleanup_allowed = true;
    return agent->trace_stored_object(7, object);
  }

  json object_by_id(std::int64_t id) {
    for (const json& object : agent->emulator.objects()) {
      if (object.at("BackupObjectId") == id) return object;
    }
    return nullptr;
  }

  std::unique_ptr<testing::FtpServer> ftp;
  std::unique_ptr<testing::SshServer> ssh;
  testing::S3Store* s3 = nullptr;
  std::unique_ptr<testing::BackblazeStandIn> backblaze;
  std::unique_ptr<testing::ProviderStandIn> drive;
  mutable std::map<std::string, std::string> drive_names;  // stored file -> name in the drive
  testing::KeyFolder keys;
  std::string folder;  // the destination folder as the job names it
  std::string stored;  // the same folder on this machine's disk (the key prefix's folder in s3rver's data)
};

TEST_P(RemoteDestinationRun, BacksUpVerifiesCleansUpThenDownloadsAndRestoresFromThere) {
  const std::int64_t old_object = plant_old_backup("shop_old.zip");
  ASSERT_EQ(stored_archives().size(), 1u);
  ASSERT_EQ(archive_name(stored_archives()[0]), "shop_old.zip");
  save_job(7, "nightly", {"shop"});
  // In intensive mode the run's objects reach the service as they are made, so the cleanup after
  // the upload already counts the new backup as the newest one.
  LocalDB().save_request_params(format_full(add_seconds(local_now(), 600)), 1000);

  EXPECT_EQ(handle(*agent, t::RUN_JOB, json{{"JobId", 7}}), std::vector<json>{ServerMessage::success_answer()});
  const json runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 2u) << runs.dump();  // the planted one and this one
  ASSERT_FALSE(runs[1].at("End").is_null()) << runs.dump() << refused_calls();
  EXPECT_EQ(runs[1].at("End").at("IsSuccess"), true) << agent->emulator.calls("AppendLogRecords").dump();

  // The new archive alone is left there (no temporary upload name either), and it holds the dump.
  const std::vector<std::string> archives = stored_archives();
  ASSERT_EQ(archives.size(), 1u) << ::testing::PrintToString(archives);
  EXPECT_TRUE(archive_name(archives[0]).ends_with(".zip")) << archives[0];
  EXPECT_NE(sql_in_zip(archives[0]).find("marker-pear"), std::string::npos);
  // It was verified at the destination, and found.
  const std::string log = agent->emulator.calls("AppendLogRecords").dump();
  EXPECT_NE(log.find("Dst_VerifyFile2"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sql_VerifyDatabaseWarning1"), std::string::npos) << log;
  // The old backup is gone from the server and the service was told.
  EXPECT_EQ(object_by_id(old_object).at("IsDeleted"), true) << object_by_id(old_object).dump();

  ASSERT_EQ(runs[1].at("ObjectIds").size(), 1u) << runs.dump();
  const std::int64_t object = runs[1].at("ObjectIds").at(0).get<std::int64_t>();
  const std::string name = archive_name(archives[0]);

  // A download ordered by the service fetches the archive as it is stored.
  EXPECT_EQ(handle(*agent, t::DOWNLOAD_BACKUP, json{{"BackupObjectId", object}}),
            std::vector<json>{ServerMessage::success_answer()});
  ASSERT_EQ(agent->emulator.downloads().size(), 1u);
  EXPECT_EQ(agent->emulator.downloads()[0].at("Status"), 2) << agent->emulator.downloads().dump();
  EXPECT_EQ(file_bytes(agent->work_dir + name), file_bytes(archives[0]));

  // A restore ordered by the service brings the rows back under a new name.
  const std::string backed_up = server->sql("SELECT id, name FROM items ORDER BY id", "shop");
  server->sql("UPDATE shop.items SET name = 'changed' WHERE id = 1");
  const json restore = {{"BackupObjectId", object},
                        {"ObjectName", "shop_restored"},
                        {"JobCredentialsId", kCredentialId},
                        {"ArchivesPassword", ""},
                        {"DestinationInfo", destination_info}};
  const std::vector<json> answers = handle(*agent, t::RESTORE_BACKUP, restore);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers, std::vector<json>{ServerMessage::success_answer()}) << agent->emulator.restores().dump();
  EXPECT_EQ(server->sql("SELECT id, name FROM items ORDER BY id", "shop_restored"), backed_up);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemoteDestinationRun,
                         ::testing::Values(Remote::Ftps, Remote::Sftp, Remote::S3Compatible, Remote::Backblaze,
                                           Remote::GoogleDrive, Remote::OneDrive, Remote::OneDriveBusiness,
                                           Remote::Dropbox),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
}  // namespace dorvex
