// Incremental MySQL backups through the whole pipeline: a job with incremental backups scheduled
// backs a binary-logging MariaDB up into a folder destination, full first, then three times its
// binary logs (a folder of logs, archived and sent); the restore of the last one downloads the
// chain the service names, unpacks it and replays it, bringing back exactly the last state.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbms/sql_quoting.h"
#include "restore/restore_fixture.h"

namespace dorvex {
namespace {

using testing::json;
using testing::MariaDbServer;
namespace fs = std::filesystem;

constexpr std::int64_t kCredential = 3;
constexpr std::int64_t kFull = 1;
constexpr std::int64_t kIncremental = 5;

class MySqlIncrementalRestore : public testing::RestoreFixture {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"mariadbd", "mysqldump", "mysql", "mysqlbinlog", "zip"});
        !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    RestoreFixture::SetUp();
    server = std::make_unique<MariaDbServer>(MariaDbServer::Options{"ROW"});
    server->sql("CREATE DATABASE shop; CREATE DATABASE other;"
                "CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));"
                "CREATE TABLE other.items (id INT PRIMARY KEY, name VARCHAR(40));"
                "INSERT INTO shop.items VALUES (1, 'apple'), (2, 'pear'), (3, 'plum');");
    add_connection(kCredential, "mysql", server->port(), MariaDbServer::kUser, MariaDbServer::kPassword);
    add_incremental_job({"shop"});
  }

  // Job 7 of the databases, with incremental backups scheduled.
  void add_incremental_job(const std::vector<std::string>& databases) {
    add_job(7, kCredential, databases, "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"");
    db.execute("UPDATE Job SET IsScheduled = 1, ScheduleInfo = '<Schedule><IncrementalBackup Enabled=\"true\"/></Schedule>' "
               "WHERE JobId = 7");
  }

  json run(const std::string& type) { return only_object(run_job(7, type)); }

  // The run's one object: its type and files as the service holds them.
  json only_object(std::int64_t run_id) {
    std::vector<json> objects = objects_of_run(run_id);
    EXPECT_EQ(1u, objects.size());
    return objects.empty() ? json::object() : objects[0];
  }

  std::string state(const std::string& database) {
    std::string out = server->sql("SELECT id, name FROM items ORDER BY id", database);
    const std::string has_added = server->sql("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                                              mysql_string(database) + " AND TABLE_NAME = 'added'");
    return out + (has_added == "1\n" ? server->sql("SELECT * FROM added ORDER BY 1", database) : "no added\n");
  }

  std::unique_ptr<MariaDbServer> server;
};

TEST_F(MySqlIncrementalRestore, AFullAndThreeIncrementalRunsRestoreTheLastState) {
  const json full = run("FULL");
  EXPECT_EQ(kFull, full.at("ObjectType"));

  const std::vector<std::string> changes{
      "INSERT INTO items VALUES (4, 'fig'); UPDATE items SET name = 'pear2' WHERE id = 2; DELETE FROM items WHERE id = 3;"
      "INSERT INTO other.items VALUES (9, 'not ours');",
      "INSERT INTO items VALUES (6, 'lime'), (7, 'date'); DELETE FROM items WHERE id = 4;",
      "UPDATE items SET name = 'apple2' WHERE id = 1; INSERT INTO items VALUES (5, 'kiwi');"};
  std::int64_t last = 0;
  for (const std::string& change : changes) {
    server->sql(change, "shop");
    const json inc = run("INC");
    EXPECT_EQ(kIncremental, inc.at("ObjectType")) << inc.dump();
    last = inc.at("BackupObjectId").get<std::int64_t>();
  }
  // Each incremental backup is one archive of the run's binary logs.
  const std::vector<std::string> stored = testing::files_below(destination_folder);
  EXPECT_EQ(4u, stored.size());
  for (const std::string& file : stored) EXPECT_EQ(".zip", fs::path(file).extension()) << file;
  const std::string expected = state("shop");
  ASSERT_NE(std::string::npos, expected.find("kiwi"));

  ASSERT_EQ("", restore(restore_message(last, "shop_restored", kCredential)));
  EXPECT_EQ(expected, state("shop_restored"));
  EXPECT_EQ("9\tnot ours\n", server->sql("SELECT id, name FROM items", "other"));
  EXPECT_EQ(6, end_restore_body().at("Status"));

  // Under its own name: the database is dropped, loaded from the full dump and replayed again.
  server->sql("INSERT INTO shop.items VALUES (77, 'after the backups')");
  ASSERT_EQ("", restore(restore_message(last, "shop", kCredential)));
  EXPECT_EQ(expected, state("shop"));
  expect_clean_working_folder();

  // A restore ends the chain: the next incremental run makes a full backup, which starts a new one.
  EXPECT_EQ(kFull, run("INC").at("ObjectType"));
  server->sql("INSERT INTO items VALUES (8, 'nut')", "shop");
  EXPECT_EQ(kIncremental, run("INC").at("ObjectType"));
  // A table created since the chain's full dump changes the schema: the next run is a full one.
  server->sql("CREATE TABLE added (k INT PRIMARY KEY); INSERT INTO added VALUES (1);", "shop");
  EXPECT_EQ(kFull, run("INC").at("ObjectType"));
}

// Two databases share one copy of the binary logs per run. When one of them turns full because its
// schema changed after the run was planned (here by the job's script before the backup), the
// other's incremental backup still holds every change since its last backup.
TEST_F(MySqlIncrementalRestore, ASchemaChangeOfOneDatabaseLosesNothingOfTheOther) {
  server->sql("CREATE DATABASE aaa; CREATE TABLE aaa.t (id INT PRIMARY KEY);");
  add_incremental_job({"aaa", "shop"});
  const std::string script =
      "<JobScripts><ScriptsBefore><Entry Timeout=\"00:02:00\"><CommandScript ScriptType=\"Bash\"><Lines><Line>"
      "mysql --no-defaults --socket=" + server->data_dir() + "/../s.sock -uroot -e "
      "\"CREATE TABLE aaa.t_$(date +%s%N) (id INT)\"</Line></Lines></CommandScript></Entry></ScriptsBefore></JobScripts>";
  db.execute("UPDATE Job SET JobInfo = REPLACE(JobInfo, '<JobScripts/>', ?) WHERE JobId = 7", {script});
  run_job(7, "FULL");
  server->sql("INSERT INTO shop.items VALUES (4, 'fig')");
  std::int64_t shop_inc = 0;
  for (const json& object : objects_of_run(run_job(7, "INC"))) {
    const std::string name = object.at("ObjectName");
    EXPECT_EQ(name == "aaa" ? kFull : kIncremental, object.at("ObjectType")) << object.dump();
    if (name == "shop") shop_inc = object.at("BackupObjectId").get<std::int64_t>();
  }
  ASSERT_NE(0, shop_inc);
  const std::string expected = state("shop");
  ASSERT_NE(std::string::npos, expected.find("fig"));
  ASSERT_EQ("", restore(restore_message(shop_inc, "shop_back", kCredential)));
  EXPECT_EQ(expected, state("shop_back"));
}

}  // namespace
}  // namespace dorvex
