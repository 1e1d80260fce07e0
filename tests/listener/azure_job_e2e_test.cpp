// A backup job saved and run from the service against a private MariaDB, with its one destination
// an Azure Blob container on a private Azurite (the tests' own second account): the run stores and
// verifies the archive below the job's folder and removes the backup past the keep period; the
// service's download and restore messages then bring it back from the container.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "destinations/azure/azure_rest_client.h"
#include "run_job_fixture.h"
#include "service/service_records.h"
#include "support/shared_servers.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
namespace t = message_types;
using testing::AzuriteServer;
using testing::json;
using testing::sql_in_zip;

class AzureDestinationRun : public testing::RunJobEndToEnd {
 protected:
  void SetUp() override {
    if (auto reason = AzuriteServer::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    // The emulator serves every test of the process: it starts before the agent's child reaper,
    // which leaves it alone then.
    testing::shared_azurite();
    RunJobEndToEnd::SetUp();
    if (IsSkipped()) return;
    testing::shared_azurite().point_app_dir_here();
    destination_info = {{"DestinationId", kDestinationId},
                        {"DestinationName", "azure"},
                        {"DestinationType", 8},
                        {"DestinationSettings", "<S ContainerName=\"" + container + "\"/>"},
                        {"AccessInfo", std::string("<A AccountName=\"") + AzuriteServer::kSecondAccount +
                                           "\" AccountKey=\"" + AzuriteServer::kSecondKey + "\"/>"}};
    client = std::make_unique<AzureRestClient>(
        AzureAccount{AzuriteServer::kSecondAccount, AzuriteServer::kSecondKey, container});
    job_destination_configuration = "<C Path=\"nightly runs\"><KeepInfo KeepDays=\"1\"/>"
                                    "<VerificationAfterUploading VerifyFile=\"true\"/></C>";
  }

  const std::string container = "e2e-" + std::to_string(::getpid());
  // A client of the test's own, made once the application directory points at Azurite.
  std::unique_ptr<AzureRestClient> client;
};

TEST_F(AzureDestinationRun, BacksUpVerifiesCleansUpThenDownloadsAndRestoresFromTheContainer) {
  AzureRestClient& blobs = *client;
  // A backup made ten days ago, known to the service, its blob in the job's folder.
  blobs.create_container();
  blobs.put_block("nightly runs/shop_old.zip", "abcdefghijklmnopqrstuvwxyzabcdef", "old");
  blobs.put_block_list("nightly runs/shop_old.zip", {"abcdefghijklmnopqrstuvwxyzabcdef"});
  BackupObjectRecord old;
  old.destination_id = kDestinationId;
  old.object_type = 1;
  old.object_name = "shop";
  old.is_success = true;
  old.is_cleanup_allowed = true;
  old.folder = "nightly runs";
  old.backup_at = epoch_milliseconds_now() - 10 * 24 * 3600 * 1000LL;
  old.files = {{"shop_old.zip", std::nullopt, 3}};
  old.size = old.archive_size = 3;
  const std::int64_t old_object = agent->trace_stored_object(7, old);

  save_job(7, "nightly", {"shop"});
  // In intensive mode the run's objects reach the service as they are made, so the cleanup after
  // the upload already counts the new backup as the newest one.
  LocalDB().save_request_params(format_full(add_seconds(local_now(), 600)), 1000);
  ASSERT_EQ(handle(*agent, t::RUN_JOB, json{{"JobId", 7}}), std::vector<json>{ServerMessage::success_answer()});
  const json runs = agent->emulator.runs();
  ASSERT_EQ(runs.size(), 2u) << runs.dump();
  ASSERT_FALSE(runs[1].at("End").is_null()) << runs.dump() << refused_calls();
  EXPECT_EQ(runs[1].at("End").at("IsSuccess"), true) << agent->emulator.calls("AppendLogRecords").dump();

  // The new archive alone is left, below the job's folder, and it holds the dump.
  const std::vector<std::string> stored = blobs.list_blobs("");
  ASSERT_EQ(stored.size(), 1u) << ::testing::PrintToString(stored);
  EXPECT_TRUE(stored[0].starts_with("nightly runs/shop")) << stored[0];
  const std::string check = agent->app.file("check.zip");
  blobs.download_blob(stored[0], check);
  const std::string dump = sql_in_zip(check);
  EXPECT_NE(dump.find("marker-pear"), std::string::npos);
  // It was verified in the container, and found; the old backup is gone and the service was told.
  const std::string log = agent->emulator.calls("AppendLogRecords").dump();
  EXPECT_NE(log.find("Dst_VerifyFile2"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sql_VerifyDatabaseWarning1"), std::string::npos) << log;
  std::map<std::int64_t, bool> deleted;
  for (const json& o : agent->emulator.objects()) deleted[o.at("BackupObjectId")] = o.value("IsDeleted", false);
  const std::int64_t object = runs[1].at("ObjectIds").at(0).get<std::int64_t>();
  EXPECT_EQ(deleted, (std::map<std::int64_t, bool>{{old_object, true}, {object, false}}));

  // A download ordered by the service fetches the archive as it is stored.
  EXPECT_EQ(handle(*agent, t::DOWNLOAD_BACKUP, json{{"BackupObjectId", object}}),
            std::vector<json>{ServerMessage::success_answer()});
  const std::string name = fs::path(stored[0]).filename();
  ASSERT_TRUE(fs::exists(agent->work_dir + name)) << agent->emulator.downloads().dump();
  EXPECT_EQ(sql_in_zip(agent->work_dir + name), dump);

  // A restore ordered by the service brings the rows back under a new name.
  server->sql("UPDATE shop.items SET name = 'changed' WHERE id = 2");
  const json restore = {{"BackupObjectId", object},
                        {"ObjectName", "shop_restored"},
                        {"JobCredentialsId", kCredentialId},
                        {"ArchivesPassword", ""},
                        {"DestinationInfo", destination_info}};
  EXPECT_EQ(handle(*agent, t::RESTORE_BACKUP, restore), std::vector<json>{ServerMessage::success_answer()})
      << agent->emulator.restores().dump();
  EXPECT_EQ(server->sql("SELECT id, name FROM items ORDER BY id", "shop_restored"), "1\tmarker-apple\n2\tmarker-pear\n");
}

}  // namespace
}  // namespace dorvex
