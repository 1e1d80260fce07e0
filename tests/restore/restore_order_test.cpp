// The order in which a chain of backups reaches the DBMS facade. This server kind makes only full
// backups here, so the later backups of the chains are objects traced to the service for later
// runs of the same job (their files are plain dumps in the destination); the service builds the
// chains, and a seam records what the facade would be given.
#include <gtest/gtest.h>

#include "dbms/dbms_settings.h"
#include "restore/restore_fixture.h"
#include "service/service_records.h"

namespace dorvex {
namespace {

using testing::json;
using testing::MariaDbServer;
namespace fs = std::filesystem;

constexpr std::int64_t kMySql = 3;
constexpr std::int64_t kXtraBackup = 4;

struct SeenStep {
  std::string server_type;
  RestoreStep step;
};

class RestoreOrder : public testing::RestoreFixture {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"mariadbd", "mysqldump", "zip"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    RestoreFixture::SetUp();
    server = std::make_unique<MariaDbServer>();
    server->sql("CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY); INSERT INTO shop.items VALUES (1);");
    add_connection(kMySql, "mysql", server->port(), MariaDbServer::kUser, MariaDbServer::kPassword);
    add_connection(kXtraBackup, "mysql", server->port(), MariaDbServer::kUser, MariaDbServer::kPassword,
                   "xtrabackup");
    add_job(7, kMySql, {"shop"}, "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"");
  }

  // A later backup of "shop" made by a run of its own: a plain dump file in the destination.
  std::int64_t trace_later_backup(std::int64_t run_id, int type, const std::string& file, std::int64_t backup_at) {
    std::ofstream(destination_folder + "/" + file) << "-- " << file << "\n";
    BackupObjectRecord record;
    record.backup_id = run_id;
    record.destination_id = kDestinationId;
    record.object_type = type;
    record.object_name = "shop";
    record.is_success = true;
    record.folder = full_object.at("Folder").is_string() ? full_object.at("Folder").get<std::string>() : "";
    record.backup_at = backup_at;
    record.files = {BackupObjectFile{file, std::nullopt, 3}};
    record.backup_object_key = "key-" + file;
    record.size = 3;
    record.archive_size = 3;
    ReplyEnvelope reply = RemoteServerRequest().trace_backup_object(record, get_agent_key());
    EXPECT_TRUE(reply.is_success) << reply.error_message;
    return reply.data().get<std::int64_t>();
  }

  std::vector<SeenStep> restore_recording(std::int64_t object, std::int64_t credential) {
    std::vector<SeenStep> seen;
    BackupRestoreSeams seams;
    seams.restore_backup = [&](const DbmsSettings& settings, const RestoreStep& step) {
      EXPECT_EQ(step.backup_type, settings.run.backup_type.value_or(""));
      seen.push_back({settings.connection.server_type, step});
      return std::string();
    };
    EXPECT_EQ("", restore(restore_message(object, "shop_restored", credential), seams)) << emulator->objects().dump();
    return seen;
  }

  std::unique_ptr<MariaDbServer> server;
  json full_object;
};

TEST_F(RestoreOrder, EachChainReachesTheFacadeFullFirstWithItsPositionAndType) {
  // Three runs; the last one's full backup starts the chains (each run's retention has removed the
  // older ones), the earlier runs carry the later backups.
  const std::int64_t first = run_job(7);
  const std::int64_t second = run_job(7);
  const std::int64_t third = run_job(7);
  full_object = objects_of_run(third).at(0);
  for (std::int64_t run : {first, second}) {
    for (const json& object : objects_of_run(run)) {
      emulator->control("POST", "objects/" + std::to_string(object.at("BackupObjectId").get<std::int64_t>()),
                        json{{"IsDeleted", true}});
    }
  }
  const std::int64_t at = full_object.at("BackupAt").get<std::int64_t>();
  trace_later_backup(first, 3, "log1.sql", at + 3'600'000);
  const std::int64_t last_log = trace_later_backup(second, 3, "log2.sql", at + 7'200'000);
  trace_later_backup(first, 5, "inc1.sql", at + 3'600'000);
  const std::int64_t last_inc = trace_later_backup(second, 5, "inc2.sql", at + 7'200'000);
  const std::int64_t full = full_object.at("BackupObjectId").get<std::int64_t>();

  struct Case {
    const char* what;
    std::int64_t object;
    std::int64_t credential;
    std::vector<std::string> files;  // the last path element of each backup's file, in order
    std::vector<std::string> types;
    std::string server_type;
  };
  const std::string dump =
      fs::path(full_object.at("ObjectFileInfos").at(0).at("FileName").get<std::string>()).stem().string() + ".sql";
  const Case cases[] = {
      {"a full and two logs", last_log, kMySql, {dump, "log1.sql", "log2.sql"}, {"FULL", "LOG", "LOG"}, "mysql"},
      {"an XtraBackup chain goes whole to the incremental restore", last_inc, kXtraBackup,
       {dump, "inc1.sql", "inc2.sql"}, {"INC", "INC", "INC"}, "xtrabackup"},
      {"a single XtraBackup full backup", full, kXtraBackup, {dump}, {"FULL"}, "xtrabackup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<SeenStep> seen = restore_recording(c.object, c.credential);
    ASSERT_EQ(c.files.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const RestoreStep& step = seen[i].step;
      EXPECT_EQ(c.server_type, seen[i].server_type);
      EXPECT_EQ(c.types[i], step.backup_type);
      ASSERT_EQ(1u, step.path_to_backup.size());
      EXPECT_EQ(c.files[i], fs::path(step.path_to_backup[0]).filename().string());
      EXPECT_EQ(seen[0].step.path_to_backup, step.path_to_full_backup);
      EXPECT_EQ(i == 0, step.is_first_backup);
      EXPECT_EQ(i == 1, step.is_second_backup);
      EXPECT_EQ(i + 1 == seen.size(), step.is_last_backup);
      EXPECT_EQ("shop_restored", step.new_database_name);
      EXPECT_EQ("shop", step.old_database_name);
      EXPECT_EQ(c.object, step.object_id);
    }
    // The full backup was an archive, unpacked for the restore; the plain dumps pass as downloaded.
    EXPECT_TRUE(seen[0].step.path_to_backup[0].find("shop_restored_u/") != std::string::npos)
        << seen[0].step.path_to_backup[0];
    if (seen.size() > 1) {
      EXPECT_TRUE(seen[1].step.path_to_backup[0].ends_with("/shop_restored/" + c.files[1]))
          << seen[1].step.path_to_backup[0];
    }
  }
  expect_clean_working_folder();
}

}  // namespace
}  // namespace dorvex
