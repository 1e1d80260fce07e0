// Physical backups of a private MariaDB 10.11 with mariabackup: the backup-type decision from the
// kept copies, full and incremental backups with their kept copy, restores of a full backup and
// of a full + incremental chain compared with the data they were taken from, and the restore that
// fails after the server was stopped. The server runs under a stand-in for the MySQL service,
// which the restores stop and start; the data folder and the old-data folder are the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "dbms/dbms.h"
#include "dbms/sql_quoting.h"
#include "dbms/xtrabackup_adapter.h"
#include "store/local_db.h"
#include "support/real_servers.h"
#include "support/recording_runner.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kJob = 8;
// A name that needs quoting in SQL and encoding as a folder name.
const std::string kDb = "o'shop 1";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs everything for real; for each run of the physical backup program, notes what its option
// file was while the program ran.
class OptionFileRunner : public testing::RecordingRunner {
 public:
  CommandResult run(const Command& command) override {
    if (command.argv.size() > 1 && command.argv[1].rfind("--defaults-extra-file=", 0) == 0) {
      const std::string path = command.argv[1].substr(std::string("--defaults-extra-file=").size());
      struct stat st {};
      modes.push_back(::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0);
      texts.push_back(read_text(path));
      files.push_back(path);
    }
    return RecordingRunner::run(command);
  }
  std::vector<mode_t> modes;
  std::vector<std::string> texts;
  std::vector<std::string> files;
};

class XtrabackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = testing::skip_reason_without({"mariadb-install-db", "mariadbd", "mysql", "mariabackup"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    server_ = std::make_unique<testing::MariaDbServer>(testing::MariaDbServer::Options{"", true});
    dir_.write_file("deployment.json", json{{"mysql_service_command", server_->service_command()},
                                            {"mysql_old_data_folder", old_}}
                                           .dump());
    store_ = std::make_unique<LocalDB>(dir_.path() + "store.db");
    store_->create_db_tables_and_update_db_version();
    agent_settings().working_directory = dir_.path() + "work";
    fs::create_directories(folder_);
    fs::create_directories(keep_);
    server_->sql("CREATE DATABASE " + mysql_identifier(kDb) + ";");
    sql("CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(40)) ENGINE=InnoDB;"
        "CREATE TABLE `it's` (k INT PRIMARY KEY, v TEXT) ENGINE=InnoDB;"
        "CREATE TABLE notes (id INT, note TEXT) ENGINE=MyISAM;"
        "INSERT INTO customers VALUES (1,'ann'),(2,'bob'),(3,'cy'); INSERT INTO `it's` VALUES (1,'x');"
        "INSERT INTO notes VALUES (1,'first');");
  }

  std::string sql(const std::string& statements) const { return server_->sql(statements, kDb); }
  std::string snapshot() const {
    return sql("SELECT * FROM customers ORDER BY id; SELECT * FROM `it's` ORDER BY k; SELECT * FROM notes ORDER BY id;");
  }

  json record(std::int64_t backup_id, const std::string& type) const {
    return json{{"ServerType", "xtrabackup"},
                {"Host", "127.0.0.1"},
                {"Port", std::to_string(server_->port())},
                {"User", testing::MariaDbServer::kUser},
                {"Password", testing::MariaDbServer::kPassword},
                {"JobId", kJob},
                {"BackupId", backup_id},
                {"BackupType", type},
                {"JobBackupType", type},
                {"BackupAt", "2026-12-16 01:02:03"},
                {"FileNameFormat", ""},
                {"UtilsPath", json{{"mysql-lib", server_->data_dir() + "/"}}.dump()}};
  }
  DBMS dbms(std::int64_t backup_id, const std::string& type) { return DBMS(read_dbms_settings(record(backup_id, type)), runner_); }

  // One run's backup of the database, as the pipeline asks for it: the kept copy of the job's last
  // successful backup is the previous one.
  std::string backup(std::int64_t backup_id, const std::string& type) {
    DatabaseEntry entry{kDb, "b" + std::to_string(backup_id), "", type, false};
    entry.backup_working_dir = keep_;
    if (auto last = store_->get_last_success_backup_data(kJob, kDb)) entry.path_to_previous_backup = last->text("PathToBackup");
    const std::string path = dbms(backup_id, type).backup(entry, folder_, BackupContext{*store_});
    // The pipeline dates each result; a later backup is the newer one.
    for (const Row& row : store_->object_backups_by_job_id(kJob))
      if (row.integer("BackupId") == backup_id)
        store_->update_object_backup_result(*row.integer("ObjectBackupResultId"), true,
                                            DateTime{2026, 12, 16, 1, 0, static_cast<int>(backup_id)}, "xtrabackup", backup_id);
    return path;
  }
  // A copy of a backup, as the restore finds it after unpacking its archive.
  std::string unpacked(const std::string& backup) {
    const std::string copy = dir_.path() + "restore/" + fs::path(backup).filename().string();
    fs::create_directories(dir_.path() + "restore");
    fs::copy(backup, copy, fs::copy_options::recursive);
    return copy;
  }
  void restore(const std::string& type, const std::string& path, std::vector<std::string> full, bool first, bool last) {
    RestoreRequest request(kDb, kDb, path);
    request.path_to_full_backup = std::move(full);
    request.is_first_backup = first;
    request.is_last_backup = last;
    dbms(0, type).restore_backup(request, *store_);
  }
  std::string folder_name() const { return "o@0027shop@00201"; }

  testing::TempAppDir dir_;
  std::string folder_ = dir_.path() + "run/";
  std::string keep_ = dir_.path() + "keep/";
  std::string old_ = dir_.path() + "old/";
  std::unique_ptr<testing::MariaDbServer> server_;
  std::unique_ptr<LocalDB> store_;
  OptionFileRunner runner_;
};

// An incremental run continues from the kept copy of the job's last successful backup; a run
// with no such copy (no backup yet, or its copy deleted from the working folder) makes a full one.
TEST_F(XtrabackupTest, IncrementalNeedsTheKeptCopyOfTheLastSuccessfulBackup) {
  XtrabackupInc adapter(read_dbms_settings(record(1, "INC")), runner_);
  auto decide = [&] { return adapter.get_name_and_type_for_backup(kDb, "INC", "given-name", *store_); };
  const std::vector<std::pair<std::string, std::string>> data{{"DatabaseName", kDb}, {"CurrentBackupType", "INC"}};

  BackupDecision none = decide();
  EXPECT_EQ(none.backup_type, "FULL");
  EXPECT_EQ(none.raise_type, "PREVIOUS_BACKUP_DOES_NOT_EXISTS");
  EXPECT_EQ(none.raise_data, data);
  EXPECT_NE(none.backup_name, "given-name");

  const std::string kept = backup(1, "FULL").empty() ? "" : keep_ + "b1";
  BackupDecision after_full = decide();
  EXPECT_EQ(after_full.backup_type, "INC");
  EXPECT_EQ(after_full.backup_name, kDb + "20261216010203inc");
  EXPECT_EQ(after_full.raise_type, "");

  fs::remove_all(kept);
  EXPECT_EQ(decide().raise_type, "PREVIOUS_BACKUP_DOES_NOT_EXISTS");
  EXPECT_EQ(decide().backup_type, "FULL");
  DatabaseEntry entry{kDb, "b2", "", "INC", false};
  entry.backup_working_dir = keep_;
  entry.path_to_previous_backup = kept;
  EXPECT_THROW(adapter.backup_database(entry, folder_, BackupContext{*store_}), Error);
  EXPECT_FALSE(fs::exists(folder_ + "b2"));
}

// Full, then two incremental backups with rows inserted, updated and deleted between them: each
// leaves only its own kept copy, recorded as the result's path; the chain restored brings back
// exactly the state of the last incremental backup, and the replaced folder is kept aside. The
// password reaches the program only in a private option file, gone after the run.
TEST_F(XtrabackupTest, FullAndTwoIncrementalsRestoreTheLastState) {
  const std::string full = backup(1, "FULL");
  EXPECT_EQ(full, folder_ + "b1");
  EXPECT_EQ(entries(keep_), std::vector<std::string>{"b1"});
  EXPECT_TRUE(fs::exists(keep_ + "b1/" + folder_name() + "/customers.frm"));

  sql("INSERT INTO customers VALUES (4,'dee'); UPDATE customers SET name='bobby' WHERE id=2;"
      "DELETE FROM customers WHERE id=3; INSERT INTO notes VALUES (2,'second');");
  const std::string inc1 = backup(2, "INC");
  EXPECT_EQ(entries(keep_), std::vector<std::string>{"b2"});
  sql("INSERT INTO `it's` VALUES (2,'y'); UPDATE `it's` SET v='z' WHERE k=1; DELETE FROM customers WHERE id=1;");
  const std::string inc2 = backup(3, "INC");
  EXPECT_EQ(entries(keep_), std::vector<std::string>{"b3"});
  const std::optional<Row> result = store_->get_last_success_backup_data(kJob, kDb);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text("PathToBackup"), keep_ + "b3");
  EXPECT_EQ(result->integer("ObjectType"), 5);
  EXPECT_EQ(result->text("BackupType"), "i");
  const std::string expected = snapshot();

  sql("INSERT INTO customers VALUES (50,'later'); DELETE FROM `it's`; UPDATE notes SET note='changed';");
  ASSERT_NE(snapshot(), expected);
  const std::vector<std::string> chain{unpacked(full), unpacked(inc1), unpacked(inc2)};
  restore("INC", chain[0], {chain[0]}, true, false);
  restore("INC", chain[1], {chain[0]}, false, false);
  restore("INC", chain[2], {chain[0]}, false, true);
  EXPECT_EQ(snapshot(), expected);
  // The replaced folder is in the old-data folder, which the first restore made private.
  EXPECT_TRUE(fs::exists(old_ + folder_name() + "/customers.ibd"));
  EXPECT_EQ(fs::status(old_).permissions() & fs::perms::all, fs::perms::owner_all);

  ASSERT_FALSE(runner_.texts.empty());
  for (std::size_t i = 0; i < runner_.texts.size(); ++i) {
    EXPECT_EQ(runner_.modes[i], 0600u);
    EXPECT_NE(runner_.texts[i].find("password="), std::string::npos) << runner_.texts[i];
    EXPECT_FALSE(fs::exists(runner_.files[i])) << runner_.files[i];
  }
  EXPECT_EQ(runner_.argument_containing("w0rd"), "");
}

// A lone full backup restores the state it was taken in over later changes; asked for another
// name, a physical restore refuses before it touches anything.
TEST_F(XtrabackupTest, FullBackupRestoresItsOwnStateUnderItsOwnName) {
  const std::string full = backup(1, "FULL");
  const std::string expected = snapshot();
  sql("UPDATE customers SET name='changed'; DROP TABLE notes;");

  RestoreRequest renamed("elsewhere", kDb, unpacked(full));
  EXPECT_THROW(dbms(0, "FULL").restore_backup(renamed, *store_), Error);

  restore("FULL", renamed.path_to_backup, {}, true, true);
  EXPECT_EQ(snapshot(), expected);
}

// The server's own dictionary of InnoDB tables no longer knows the backup's tables once the
// database was dropped (as on a fresh server): the restore makes each table again from the
// definitions kept in the backup and imports its tablespace, and the data comes back.
TEST_F(XtrabackupTest, DatabaseDroppedSinceTheBackupComesBackByImport) {
  const std::string full = backup(1, "FULL");
  const std::string expected = snapshot();
  server_->sql("DROP DATABASE " + mysql_identifier(kDb) + ";");
  const std::string path = unpacked(full);
  restore("FULL", path, {}, true, true);
  EXPECT_EQ(snapshot(), expected);
  sql("INSERT INTO customers VALUES (9,'writable');");
  EXPECT_EQ(sql("SELECT name FROM customers WHERE id = 9;"), "writable\n");
}

// A restore whose tables cannot be opened by the server after it started again (here: a table
// dropped and made anew since the backup, so its file no longer matches the server's dictionary)
// fails, and leaves the server running with the database as it was before the restore.
TEST_F(XtrabackupTest, RestoreWhoseTablesDoNotOpenPutsTheOldFolderBack) {
  const std::string full = backup(1, "FULL");
  sql("DROP TABLE customers; CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(40)) ENGINE=InnoDB;"
      "INSERT INTO customers VALUES (7,'new');");
  const std::string before = snapshot();
  const std::string path = unpacked(full);
  try {
    restore("FULL", path, {}, true, true);
    FAIL() << "the restore succeeded";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot be read"), std::string::npos) << error.what();
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(old_ + folder_name()));
}

}  // namespace
}  // namespace dorvex
