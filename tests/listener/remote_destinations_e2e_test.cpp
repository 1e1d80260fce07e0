// A backup job saved and run from the service against a private MariaDB, with its one destination
// on a real server: an FTPS vsftpd (explicit TLS, its self-signed certificate trusted through the
// per-host trust file) and an sshd (SFTP, login with a passphrase-protected PuTTY Ed25519 key).
// The run stores and verifies the archive and removes the backup that is past the keep period;
// the service's download and restore messages then bring it back from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "destinations/destination.h"
#include "run_job_fixture.h"
#include "service/remote_server_request.h"
#include "service/service_records.h"
#include "support/ftp_kind_record.h"
#include "support/ftp_server.h"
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

enum class Remote { Ftps, Sftp };

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RemoteDestinationRun : public testing::RunJobEndToEnd, public ::testing::WithParamInterface<Remote> {
 protected:
  void SetUp() override {
    const std::vector<std::string> programs = GetParam() == Remote::Ftps
                                                  ? std::vector<std::string>{"vsftpd", "openssl"}
                                                  : std::vector<std::string>{"/usr/sbin/sshd", "puttygen"};
    if (auto reason = testing::skip_reason_without(programs); !reason.empty()) GTEST_SKIP() << reason;
    RunJobEndToEnd::SetUp();
    if (IsSkipped()) return;

    testing::FtpKindRecord remote;
    remote.destination_id = kDestinationId;
    if (GetParam() == Remote::Ftps) {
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
    } else {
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
    }
    destination_info = remote.record();
    job_destination_configuration = "<JobDestination Path=\"" + folder +
                                    "\" JobDestinationType=\"Regular\"><KeepInfo KeepMonths=\"0\" KeepDays=\"1\"/>"
                                    "<VerificationAfterUploading VerifyFile=\"True\"/></JobDestination>";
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
  testing::KeyFolder keys;
  std::string folder;  // the destination folder as the job names it
  std::string stored;  // the same folder on this machine's disk
};

TEST_P(RemoteDestinationRun, BacksUpVerifiesCleansUpThenDownloadsAndRestoresFromThere) {
  const std::int64_t old_object = plant_old_backup("shop_old.zip");
  ASSERT_EQ(files_in(stored), std::vector<std::string>{stored + "/shop_old.zip"});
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
  const std::vector<std::string> archives = files_in(stored);
  ASSERT_EQ(archives.size(), 1u) << ::testing::PrintToString(archives);
  EXPECT_EQ(fs::path(archives[0]).extension(), ".zip");
  EXPECT_NE(sql_in_zip(archives[0]).find("marker-pear"), std::string::npos);
  // It was verified at the destination, and found.
  const std::string log = agent->emulator.calls("AppendLogRecords").dump();
  EXPECT_NE(log.find("Dst_VerifyFile2"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sql_VerifyDatabaseWarning1"), std::string::npos) << log;
  // The old backup is gone from the server and the service was told.
  EXPECT_EQ(object_by_id(old_object).at("IsDeleted"), true) << object_by_id(old_object).dump();

  ASSERT_EQ(runs[1].at("ObjectIds").size(), 1u) << runs.dump();
  const std::int64_t object = runs[1].at("ObjectIds").at(0).get<std::int64_t>();
  const std::string name = fs::path(archives[0]).filename();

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

INSTANTIATE_TEST_SUITE_P(Kinds, RemoteDestinationRun, ::testing::Values(Remote::Ftps, Remote::Sftp),
                         [](const auto& info) { return std::string(info.param == Remote::Ftps ? "Ftps" : "Sftp"); });

}  // namespace
}  // namespace dorvex
