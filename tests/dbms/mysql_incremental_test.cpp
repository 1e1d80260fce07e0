// Incremental MySQL backups from the binary logs of a private MariaDB server in ROW format: the
// chain a full dump starts, the copies, their restore by decoding and replaying the logs, and the
// rules that refuse to continue a chain. Index files of the server's kind but written by the test
// (relative and absolute names, names leading out of the folder) stand in where a real server
// cannot be made to write them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "core/run_codes.h"
#include "dbms/binlog_files.h"
#include "dbms/binlog_replay.h"
#include "dbms/dbms.h"
#include "dbms/mysql_inc.h"
#include "dbms/sql_quoting.h"
#include "store/local_db.h"
#include "support/real_servers.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kJob = 5;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class MysqlIncrementalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip =
        testing::skip_reason_without({"mariadb-install-db", "mariadbd", "mysql", "mysqldump", "mysqlbinlog", "mysqladmin"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    server_ = std::make_unique<testing::MariaDbServer>(testing::MariaDbServer::Options{"ROW"});
    store_ = std::make_unique<LocalDB>(dir_.path() + "store.db");
    store_->create_db_tables_and_update_db_version();
    agent_settings().working_directory = dir_.path() + "work";
    fs::create_directories(folder_);
  }

  json record(std::int64_t backup_id, json extra = json::object()) const {
    json r{{"ServerType", "mariadb"},
           {"Host", "127.0.0.1"},
           {"Port", std::to_string(server_->port())},
           {"User", testing::MariaDbServer::kUser},
           {"Password", testing::MariaDbServer::kPassword},
           {"ConnectionId", 3},
           {"ConnectionName", "conn"},
           {"JobId", kJob},
           {"BackupId", backup_id},
           {"JobBackupType", "INC"},
           {"BackupAt", "2026-12-16 01:02:00"},  // names to the second
           {"FileNameFormat", ""}};
    r.update(extra);
    return r;
  }
  DBMS dbms(std::int64_t backup_id, json extra = json::object()) const {
    return DBMS(read_dbms_settings(record(backup_id, std::move(extra))));
  }

  std::string full(const std::string& database, std::int64_t backup_id) {
    return dbms(backup_id).backup({database, database + "-full-" + std::to_string(backup_id), ".sql", "FULL", true},
                                  folder_, BackupContext{*store_});
  }
  std::string incremental(std::int64_t backup_id, json extra = json::object()) {
    std::vector<std::string>& copied = copied_[backup_id];
    return dbms(backup_id, std::move(extra))
        .backup({"any", "conn-inc-" + std::to_string(backup_id), "", "INC", true}, folder_,
                BackupContext{*store_, [&](const std::string& name, std::int64_t) { copied.push_back(name); }});
  }
  void restore(const std::string& type, const RestoreRequest& request) {
    dbms(0, {{"BackupType", type}}).restore_backup(request, *store_);
  }
  // Every table of database with its rows, in a stable order.
  std::string snapshot(const std::string& database) const {
    std::string out;
    for (const std::string& table : {"customers", "orders", "added"}) {
      const std::string exists = server_->sql(
          "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + mysql_string(database) +
          " AND TABLE_NAME = '" + table + "'");
      out += table + ":" + (exists == "1\n" ? server_->sql("SELECT * FROM " + std::string(table) + " ORDER BY 1", database)
                                             : std::string("absent\n"));
    }
    return out;
  }
  std::string last_saved() {
    auto rows = store_->get_last_backuped_binlog(server_->data_dir() + "/binlog.index", kJob);
    return rows.empty() ? "" : rows.front().text("LastSavedBinlog").value_or("");
  }

  testing::TempAppDir dir_;
  std::string folder_ = dir_.path() + "out/";
  std::unique_ptr<testing::MariaDbServer> server_;
  std::unique_ptr<LocalDB> store_;
  std::map<std::int64_t, std::vector<std::string>> copied_;
};

// A full dump and three incremental backups with inserts, updates, deletes and a new table
// between them, restored into a new database whose name needs quoting and under the same name,
// bring back exactly the last state; another database's changes never leak into the copy.
TEST_F(MysqlIncrementalTest, FullAndThreeIncrementalsRestoreTheLastState) {
  server_->sql(
      "CREATE DATABASE shop; CREATE DATABASE other;"
      "CREATE TABLE shop.customers (id INT PRIMARY KEY, name VARCHAR(40));"
      "CREATE TABLE shop.orders (id INT PRIMARY KEY, customer INT, total DECIMAL(8,2),"
      " FOREIGN KEY (customer) REFERENCES shop.customers(id));"
      "CREATE TABLE other.customers (id INT PRIMARY KEY, name VARCHAR(40));"
      "INSERT INTO shop.customers VALUES (1,'ann'),(2,'bob'),(3,'cy'); INSERT INTO shop.orders VALUES (10,1,5.50),(11,2,7.00);");
  const std::string dump = full("shop", 1);
  EXPECT_NE(last_saved(), "");

  server_->sql("INSERT INTO shop.customers VALUES (4,'dee'); UPDATE shop.customers SET name='bobby' WHERE id=2;"
               "DELETE FROM shop.orders WHERE id=10; INSERT INTO other.customers VALUES (99,'elsewhere');");
  const std::string inc1 = incremental(2);
  // A statement logged as text is renamed through its default database, as applications write it
  // (mysqlbinlog never rewrites a name written into the statement).
  server_->sql("CREATE TABLE added (k VARCHAR(10) PRIMARY KEY, v TEXT); INSERT INTO added VALUES ('a','x\\'y');"
               "INSERT INTO orders VALUES (12,4,1.25);", "shop");
  const std::string inc2 = incremental(3);
  server_->sql("DELETE FROM shop.customers WHERE id=3; UPDATE shop.added SET v='z' WHERE k='a';"
               "INSERT INTO shop.added VALUES ('b', NULL);");
  const std::string inc3 = incremental(4);
  EXPECT_EQ(inc3, folder_ + "conn-inc-4");
  for (std::int64_t id : {2, 3, 4}) EXPECT_FALSE(copied_[id].empty()) << id;
  const std::string expected = snapshot("shop");
  ASSERT_NE(expected.find("bobby"), std::string::npos);

  const std::vector<std::string> incs{inc1, inc2, inc3};
  for (const std::string& target : {std::string("shop-copy`\"q;$"), std::string("shop")}) {
    RestoreRequest first(target, "shop", dump);
    first.is_last_backup = false;
    restore("FULL", first);
    for (std::size_t i = 0; i < incs.size(); ++i) {
      RestoreRequest step(target, "shop", incs[i]);
      step.path_to_full_backup = {dump};
      step.is_first_backup = false;
      step.is_second_backup = i == 0;
      step.is_last_backup = i + 1 == incs.size();
      restore("INC", step);
    }
    EXPECT_EQ(snapshot(target), expected) << target;
    EXPECT_EQ(server_->sql("SELECT COUNT(*) FROM other.customers"), "1\n") << target;
    // Nothing of the decoding is left in the backup folders.
    for (const std::string& inc : incs)
      for (const auto& entry : fs::directory_iterator(inc))
        EXPECT_EQ(entry.path().filename().string().rfind("binlogs.", 0), std::string::npos) << entry.path();
  }
  // A restore ends every chain of the server: the next incremental backup must be a full one.
  EXPECT_EQ(last_saved(), "");
}

// The first incremental backup after a full dump replays only from the log the dump started; the
// files before it hold changes the dump already has (replaying them would fail on duplicate keys).
TEST(BinlogReplayRules, TheFullDumpsPositionAndTheFilesReplayed) {
  testing::TempDir dir;
  const std::string dump = dir.path() + "/full.sql";
  std::ofstream(dump) << "-- MariaDB dump\n--\n-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000007', MASTER_LOG_POS=389;\n"
                         "USE `x`;\n";
  EXPECT_EQ(first_binlog_of_full_dump(dump), std::optional<std::string>("binlog.000007"));
  std::ofstream(dump) << "USE `x`;\n-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000007', MASTER_LOG_POS=389;\n";
  EXPECT_EQ(first_binlog_of_full_dump(dump), std::nullopt) << "a position after USE is data";
  {
    std::ofstream far(dump);
    for (int i = 0; i < 257; ++i) far << "-- filler\n";
    far << "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000007', MASTER_LOG_POS=4;\n";
  }
  EXPECT_EQ(first_binlog_of_full_dump(dump), std::nullopt) << "only the head of the dump is read";

  const std::string logs = dir.path() + "/logs";
  fs::create_directories(logs + "/sub");
  for (const char* name : {"binlog.000006", "binlog.000007", "binlog.000008", "binlogs.x.decoded.sql"})
    std::ofstream(logs + "/" + name) << "x";
  fs::create_symlink("/etc/passwd", logs + "/binlog.000009");
  EXPECT_EQ(binlogs_to_decode(logs, std::string("binlog.000007"), "binlogs."),
            (std::vector<std::string>{"binlog.000007", "binlog.000008"}));
  EXPECT_EQ(binlogs_to_decode(logs, std::nullopt, "binlogs.").size(), 3u);
}

TEST(BinlogReplayRules, DatabaseFilterAndRenames) {
  struct Case {
    std::string old_name, new_name;
    bool maria;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases{
      {"shop", "shop", true, {"--database=shop"}},
      {"shop", "shop", false, {"--database=shop"}},
      {"shop", "copy`1", true, {"--database=shop", "--rewrite-db=copy`1->db_something", "--rewrite-db=shop->copy`1"}},
      {"shop", "copy`1", false, {"--database=copy`1", "--rewrite-db=copy`1->db_something", "--rewrite-db=shop->copy`1"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(binlog_database_filter(c.old_name, c.new_name, c.maria), c.args) << c.new_name << c.maria;
  // Names mysqlbinlog would cut short (at a blank) or misread are refused, never half applied.
  for (const std::string bad : {"a->b", "shop copy", "tab\tname", "line\nbreak"}) {
    EXPECT_THROW(binlog_database_filter("shop", bad, true), Error) << bad;
    EXPECT_THROW(binlog_database_filter(bad, "shop", false), Error) << bad;
  }
}

TEST(BinlogFiles, ListedNamesStayInsideTheFolder) {
  struct Case {
    std::string listed;
    std::string path;  // empty: refused
  };
  const std::vector<Case> cases{
      {"/var/lib/mysql/bin.000002", "/var/lib/mysql/bin.000002"},
      {"./bin.000003", "/var/lib/mysql/bin.000003"},
      {"bin.000004", "/var/lib/mysql/bin.000004"},
      {"../../etc/shadow", ""},
      {"/var/lib/mysql/../../etc/shadow", ""},
      {"/var/lib/mysql/sub/bin.000005", ""},
      {"/var/lib/mysql-old/bin.000001", ""},
      {"..", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    if (c.path.empty()) {
      EXPECT_THROW(binlog_file_path("/var/lib/mysql/", c.listed), Error) << c.listed;
    } else {
      EXPECT_EQ(binlog_file_path("/var/lib/mysql/", c.listed), c.path) << c.listed;
    }
  }
}

// Index files written by the test stand in for the server's (the adapter is pointed at them by
// the utility paths), so that every shape of index is tried against the real rotation.
class FakeIndexTest : public MysqlIncrementalTest {
 protected:
  void SetUp() override {
    MysqlIncrementalTest::SetUp();
    if (IsSkipped()) return;
    logs_ = dir_.path() + "logs";
    fs::create_directories(logs_);
    for (int i = 1; i <= 4; ++i) std::ofstream(logs_ + "/bin.00000" + std::to_string(i)) << "log " << i;
  }
  json paths() const {
    return {{"UtilsPath", json{{"mysql-binlog-index-path", logs_ + "/bin.index"}, {"mysql-binlog-base-path", logs_ + "/"}}.dump()}};
  }
  void index(const std::string& lines) const { std::ofstream(logs_ + "/bin.index") << lines; }
  std::string fails(std::int64_t backup_id) {
    try {
      incremental(backup_id, paths());
    } catch (const Error& error) {
      EXPECT_FALSE(fs::exists(folder_ + "conn-inc-" + std::to_string(backup_id))) << "a failed copy left its folder";
      return error.what();
    }
    return "no failure";
  }
  std::string logs_;
};

TEST_F(FakeIndexTest, CopiesTheLogsAfterTheRecordedOneWhateverTheirForm) {
  index("./bin.000001\n" + logs_ + "/bin.000002\r\nbin.000003\n\n");
  store_->save_backuped_binlog(logs_ + "/bin.index", kJob, "./bin.000001", 1);
  const std::string copy = incremental(2, paths());
  EXPECT_EQ(copied_[2], (std::vector<std::string>{"bin.000002", "bin.000003"}));
  EXPECT_EQ(read_text(copy + "/bin.000002"), "log 2");
  EXPECT_EQ(read_text(copy + "/bin.000003"), "log 3");
  EXPECT_EQ(store_->get_last_backuped_binlog(logs_ + "/bin.index", kJob).front().text("LastSavedBinlog"),
            std::optional<std::string>("bin.000003"));
  // Logs listed after the one current when the run began belong to the next run.
  index("./bin.000001\n" + logs_ + "/bin.000002\nbin.000003\nbin.000004\n");
  store_->save_backuped_binlog(logs_ + "/bin.index", kJob, "./bin.000001", 1);
  incremental(3, paths());
  EXPECT_EQ(copied_[3], (std::vector<std::string>{"bin.000002", "bin.000003", "bin.000004"}));
}

TEST_F(FakeIndexTest, RefusesToContinueABrokenChain) {
  const std::string index_path = logs_ + "/bin.index";
  struct Case {
    std::string index, recorded, error;
  };
  const std::vector<Case> cases{
      {"bin.000001\n", "", "Error enabling binary logs. Failed to get a path to the MySQL lib directory. "},
      {"bin.000001\nbin.000002\n", "bin.000009", "The last backed up binlog could not be found: " + logs_ + "/bin.000009"},
      {"bin.000001\nbin.000002\n", "bin.000002", "#[DBMS-MYSQL:100004] No new binarry log files found"},
      {"bin.000002\nbin.000003\n", "bin.000001",
       "#[DBMS-MYSQL:100004] The file of the latest backed up binlog does not exist or cannot be accessed"},
      {"bin.000001\nbin.000007\n", "bin.000001", "Binlog file " + logs_ + "/bin.000007 does not exist or is not available"},
      {"bin.000001\n../store.db\n", "bin.000001", "not a file of the binary log folder"},
      {"bin.000001\nlinked\n", "bin.000001", "does not exist or is not available"},
  };
  fs::create_symlink(dir_.path() + "store.db", logs_ + "/linked");
  std::int64_t backup_id = 10;
  for (const Case& c : cases) {
    index(c.index);
    store_->reset_backuped_binlog(index_path);
    if (!c.recorded.empty()) store_->save_backuped_binlog(index_path, kJob, c.recorded, 1);
    const std::string error = fails(++backup_id);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.index << " / " << error;
    if (!c.recorded.empty())
      EXPECT_EQ(store_->get_last_backuped_binlog(index_path, kJob).front().text("LastSavedBinlog"),
                std::optional<std::string>(c.recorded));
  }
}

// The decision for the next backup: a chain continues only when the schema is unchanged, a log
// is recorded, and this database's result is the job's newest and a success. A log purged between
// two runs breaks the chain: the incremental backup fails (and the next decision is a full one).
TEST_F(MysqlIncrementalTest, TheDecisionForTheNextBackupAndAPurgedLog) {
  server_->sql("CREATE DATABASE shop; CREATE TABLE shop.t (id INT PRIMARY KEY);");
  auto decide = [&] { return dbms(0).get_backup_settings("shop", "INC", *store_); };
  auto reason = [](const BackupDecision& d) {
    for (const auto& [key, value] : d.raise_data)
      if (key == "Reason") return value;
    return std::string();
  };
  const DateTime at{2026, 12, 16, 1, 0, 0, 0};

  EXPECT_EQ(decide().backup_type, "FULL");  // nothing stored yet
  store_->save_checksum_for_dump_file(
      dbms(0).calculate_and_return_checksum_for_file("shop", std::to_string(kJob), dir_.path() + "w"), "shop", kJob);
  store_->add_object_backup_result("shop", true, kJob, "f", 1, 1, at, std::string("mariadb"));
  BackupDecision d = decide();
  EXPECT_EQ(d.backup_type, "FULL");
  EXPECT_EQ(reason(d), "There is no information about the previous backup");

  full("shop", 1);
  d = decide();
  EXPECT_EQ(d.backup_type, "INC");
  EXPECT_EQ(d.backup_name, "conn20261216010200inc");
  EXPECT_EQ(d.raise_type, "");

  server_->sql("ALTER TABLE shop.t ADD COLUMN c INT");
  d = decide();
  EXPECT_EQ(d.raise_type, backup_log_raise::MYSQL_DATA_SCHEMA_HAS_CHANGED);
  EXPECT_EQ(d.backup_type, "FULL");
  EXPECT_EQ(decide().backup_type, "INC") << "the new schema is the stored one now";

  store_->add_object_backup_result("other", true, kJob, "f", 1, 2, at, std::string("mariadb"));
  EXPECT_EQ(reason(decide()), "There is no information about the previous binlog");
  store_->add_object_backup_result("shop", false, kJob, "i", 5, 2, at, std::string("mariadb"));
  EXPECT_EQ(decide().backup_type, "FULL");

  // Every log but the current one purged from the server, the recorded one with them.
  server_->sql("FLUSH BINARY LOGS; INSERT INTO shop.t VALUES (1, 1); FLUSH BINARY LOGS;");
  const std::string status = server_->sql("SHOW MASTER STATUS");
  server_->sql("PURGE BINARY LOGS TO '" + status.substr(0, status.find('\t')) + "'");
  try {
    incremental(3);
    ADD_FAILURE() << "a chain with a purged log continued";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("The last backed up binlog could not be found: ", 0), 0u) << error.what();
  }
}

// A copied log that mysqlbinlog cannot decode fails the restore, leaves no decoded file and still
// ends the server's chains.
TEST_F(MysqlIncrementalTest, ALogThatCannotBeDecodedFailsTheRestore) {
  const std::string logs = folder_ + "conn-inc-9";
  fs::create_directories(logs);
  std::ofstream(logs + "/binlog.000003") << "this is not a binary log";
  store_->save_backuped_binlog(server_->data_dir() + "/binlog.index", kJob, "binlog.000001", 1);
  RestoreRequest request("shop", "shop", logs);
  request.is_first_backup = false;
  EXPECT_THROW(restore("INC", request), Error);
  EXPECT_EQ(std::vector<std::string>{"binlog.000003"}, binlogs_to_decode(logs, std::nullopt, ""));
  EXPECT_EQ(last_saved(), "");
}

}  // namespace
}  // namespace dorvex
