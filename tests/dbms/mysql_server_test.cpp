// The MySQL adapter against a private MariaDB server: listing, tests, dumps and restores with
// hostile names, and dump tools that fail in the ways real ones do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "dbms/dbms.h"
#include "dbms/mysql_adapter.h"
#include "dbms/sql_quoting.h"
#include "support/real_servers.h"
#include "support/recording_runner.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/container.h"
#include "util/host_info.h"

namespace dorvex {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so each one gets its own server and its
// own temporary directory. That is why several tests can create a database called app without a
// clash, and why global server variables changed in one test do not reach the next.
class MysqlServerTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so on a machine without
  // the MariaDB tools nothing goes on to dereference the null server_.
  void SetUp() override {
    const std::string skip = testing::skip_reason_without({"mariadb-install-db", "mariadbd", "mysql", "mysqldump"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    server_ = std::make_unique<testing::MariaDbServer>();
  }
  // Builds connection settings for the fixture's server. Keys in extra replace the defaults whole,
  // so a test can swap only the password or the port. It reads the port from server_, so it can be
  // called only after SetUp has started the server.
  json record(json extra = json::object()) const {
    json r{{"ServerType", "mariadb"}, {"Host", "127.0.0.1"}, {"Port", std::to_string(server_->port())},
           {"User", testing::MariaDbServer::kUser}, {"Password", testing::MariaDbServer::kPassword}, {"My_SqlProcedureFunction", true}};
    r.update(extra);
    return r;
  }
  // Puts an executable shell script in the temporary directory, to stand in for a client or dump
  // tool. The stream is a temporary that closes at the end of its statement, so the script is
  // complete on disk before its mode changes and before anything runs it.
  void write_tool(const std::string& name, const std::string& body) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
  }

  testing::TempAppDir dir_;
  std::unique_ptr<testing::MariaDbServer> server_;
};

// Each name strains a different layer: a backtick ends a quoted identifier, $(...) is expanded by
// a shell, a leading dash reads as an option, ../ climbs out of a directory, and a tab or line
// break splits line-based client output.
const std::vector<std::string> kHostileNames{"we`ird ;$(touch x) \\ \"q\"", "-starts-with-dash", "ünï cødé\tTab",
                                             "../../x", "line\nbreak"};

TEST_F(MysqlServerTest, ListsDumpsAndRestoresHostileNames) {
  for (const std::string& name : kHostileNames) {
    // The quoted identifier goes only into SQL text. The adapter calls below are given the raw
    // name and have to quote it themselves.
    const std::string id = mysql_identifier(name);
    // The three rows get ids 1, 2 and 3, so the view, which keeps ids above 1, has two rows. The
    // C++ literal b\\'c reaches the server as b\'c and is stored as b'c. An ASSERT is used because
    // the later steps need these databases.
    ASSERT_NO_THROW(server_->sql("CREATE DATABASE " + id + "; USE " + id +
                                  "; CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(20));"
                                  "INSERT INTO t (v) VALUES ('a'),('b\\'c'),(NULL);"
                                  "CREATE VIEW w AS SELECT v FROM t WHERE id > 1;"
                                  "CREATE FUNCTION f() RETURNS INT DETERMINISTIC RETURN 42;"))
        << name;
  }
  DBMS dbms{read_dbms_settings(record())};
  auto names = dbms.get_non_system_databases();
  // The comparison is exact: a name holding a tab or a line break has to come back as one
  // unaltered element, neither split nor left in escaped form.
  for (const std::string& name : kHostileNames)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(std::find(names.begin(), names.end(), "mysql"), names.end());
  EXPECT_TRUE(dbms.test_db_connection().is_success);

  const std::string folder = dir_.path() + "/out/";
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
    const std::string& name = kHostileNames[i];
    // The file name is built from the index, such as backup0.sql, so the hostile text enters as
    // the database name and not as part of the path. The final false means that this dump starts
    // no incremental chain.
    DatabaseEntry entry{name, "backup" + std::to_string(i), ".sql", "FULL", false};
    const std::string dump = dbms.backup(entry, folder, BackupContext{local_db_instanse()});
    EXPECT_EQ(dump, folder + entry.backup_name + ".sql");
    // The target keeps the hostile characters but differs from the source, so the query below
    // reads what the restore made and not the original database.
    const std::string restored = name + " restored";
    DBMS restorer{read_dbms_settings(record({{"BackupType", "FULL"}}))};
    restorer.restore_backup({restored, name, dump}, local_db_instanse());
    const std::string rows = server_->sql(
        "SELECT COUNT(*), GROUP_CONCAT(v ORDER BY id) FROM t; SELECT COUNT(*) FROM w; SELECT f();", restored);
    // COUNT(*) counts all 3 rows, while GROUP_CONCAT skips the NULL and gives a,b'c. The view then
    // yields 2 and the function 42, so one string covers data, ids, view and function.
    EXPECT_EQ(rows, "3\ta,b'c\n2\n42\n") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/x"));
}

// The dump reaches the client through a filter process: when the client stops at a bad statement
// with megabytes still to come, the restore fails with the client's error instead of hanging, and
// leaves no pipe behind.
TEST_F(MysqlServerTest, ARestoreThatTheClientRefusesFailsAndLeavesNothingBehind) {
  const std::string dump = dir_.path() + "/bad.sql";
  {
    // The inner block closes the stream, so the whole dump is flushed to disk before the restore
    // opens it.
    std::ofstream out(dump, std::ios::binary);
    out << "CREATE TABLE t (id INT);\nTHIS IS NOT SQL;\n";
    // At about 30 bytes a line this comes to roughly 6 MB, far more than a pipe buffers. A writer
    // whose reader had gone away unnoticed would block here, which is the hang this test looks
    // for.
    for (int i = 0; i < 200000; ++i) out << "INSERT INTO t VALUES (" << i << ");\n";
  }
  DBMS restorer{read_dbms_settings(record({{"BackupType", "FULL"}}))};
  try {
    restorer.restore_backup({"bad_restore", "bad", dump}, local_db_instanse());
    FAIL() << "the restore succeeded";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("syntax"), std::string::npos) << error.what();
  }
  // The table exists because its statement came before the bad one, and it is empty because the
  // client ran none of the inserts after it. The partly restored database is left in place.
  EXPECT_EQ(server_->sql("SELECT COUNT(*) FROM t;", "bad_restore"), "0\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) left.push_back(entry.path().filename());
  // The pipe's name is the dump's path with .restore-pipe added, so it would show up in the dump's
  // own directory.
  EXPECT_EQ(std::count(left.begin(), left.end(), "bad.sql.restore-pipe"), 0);
}

TEST_F(MysqlServerTest, WrongPasswordAndUnreachableServerFailWithTheirReason) {
  // The $x would vanish if a shell expanded the password. It also makes the text distinctive
  // enough to search for in the error, which must not repeat the password.
  DBMS wrong{read_dbms_settings(record({{"Password", "not-it-$x"}}))};
  auto test = wrong.test_db_connection();
  EXPECT_FALSE(test.is_success);
  EXPECT_NE(test.error.find("Access denied"), std::string::npos) << test.error;
  EXPECT_EQ(test.error.find("not-it-$x"), std::string::npos);

  DBMS closed{read_dbms_settings(record({{"Port", std::to_string(testing::free_loopback_port())}}))};
  EXPECT_FALSE(closed.test_db_connection().is_success);

  // UtilsPath is a JSON object serialised into a string, hence the dump() call inside the
  // settings. A client that does not exist has to come back as a failed result, since an exception
  // here would end the test.
  DBMS missing{read_dbms_settings(record({{"UtilsPath", json{{"mysql-path", dir_.path() + "/no-such-mysql"}}.dump()}}))};
  auto absent = missing.test_db_connection();
  EXPECT_FALSE(absent.is_success);
  EXPECT_NE(absent.error.find("not found"), std::string::npos) << absent.error;
}

TEST_F(MysqlServerTest, FailingDumpToolsAreFailedBackups) {
  server_->sql("CREATE DATABASE shop");
  // Each fake writes where mysqldump would: the --result-file, else standard output.
  const std::string to_output = "out=/dev/stdout; for a in \"$@\"; do case \"$a\" in --result-file=*) out=\"${a#--result-file=}\";; esac; done\n";
  // Creates a file of zero bytes and exits with 0, so the exit code alone would pass for success.
  write_tool("empty-dump", to_output + ": > \"$out\"\nexit 0");
  // Exits with 2 after writing part of a statement. The reason is only on standard error, and the
  // exception's text has to carry it.
  write_tool("half-dump", to_output + "printf 'CREATE TABLE t (\\n' > \"$out\"\n"
                                      "echo 'mysqldump: Error 2013: Lost connection to server during query' >&2\nexit 2");
  // Exits with 0 and prints no error, but stops in the middle of an INSERT, so only the content
  // shows that the dump was cut short.
  write_tool("cut-dump", to_output + "printf 'CREATE TABLE t (a int);\\nINSERT INTO t VALUES (1' > \"$out\"\nexit 0");
  const std::string folder = dir_.path() + "/";
  // With the CREATE TABLE edit the dump streams through the agent's filter; without it mysqldump
  // writes the file itself. Both must judge the result the same way.
  // A header comment the agent writes itself never makes an empty dump look like one.
  for (bool if_not_exists : {true, false}) {
    // The loop variable is a std::string copy, because the list holds plain literals and the name
    // is joined to other text below.
    for (std::string tool : {"empty-dump", "half-dump", "cut-dump"}) {
      DBMS dbms{read_dbms_settings(record({{"UtilsPath", json{{"mysqldump-path", dir_.path() + "/" + tool}}.dump()},
                                   {"My_SqlIfNotExists", if_not_exists},
                                   {"My_SQLHeaderComment", "made by dorvex\\nnightly"}}))};
      try {
        dbms.backup({"shop", "shop-" + tool, ".sql", "FULL", false}, folder, BackupContext{local_db_instanse()});
        // ADD_FAILURE records the problem and carries on, so one bad combination does not hide the
        // other five.
        ADD_FAILURE() << tool << " made a backup";
      } catch (const MySQLDumpError& error) {
        const std::string text = error.what();
        if (tool == "half-dump") EXPECT_NE(text.find("Lost connection"), std::string::npos) << text;
        if (tool == "empty-dump") EXPECT_NE(text.find("is empty"), std::string::npos) << text;
        if (tool == "cut-dump") EXPECT_NE(text.find("is incomplete"), std::string::npos) << text;
      }
      // The failed backup has to remove its output in both modes, even when the tool itself
      // created the file, so that no partial dump can be taken for a good one.
      EXPECT_FALSE(std::filesystem::exists(folder + "shop-" + tool + ".sql")) << tool << if_not_exists;
    }
  }
}

TEST_F(MysqlServerTest, DumpWithoutTheCreateTableEditIsMysqldumpsOwnFile) {
  server_->sql("CREATE DATABASE plain; CREATE TABLE plain.t (v INT); INSERT INTO plain.t VALUES (5);");
  const std::string folder = dir_.path() + "/";
  // Two kinds of line break are mixed here. The two characters \n start a new comment line, while
  // a real line break becomes a space; the ends of each line are trimmed. The result is "-- first"
  // and then "-- second; DROP x third", so no part of the header can land outside a comment and
  // run as SQL.
  DBMS edited{read_dbms_settings(record({{"My_SQLHeaderComment", " first \\n second; DROP x\nthird "}}))};
  DBMS untouched{read_dbms_settings(record({{"My_SqlIfNotExists", false}}))};
  std::ifstream with(edited.backup({"plain", "with", ".sql", "FULL", false}, folder, BackupContext{local_db_instanse()}));
  std::ifstream without(untouched.backup({"plain", "without", ".sql", "FULL", false}, folder, BackupContext{local_db_instanse()}));
  // The empty braces are the end-of-stream iterator. The extra parentheses keep the compiler from
  // reading these definitions as function declarations.
  const std::string a((std::istreambuf_iterator<char>(with)), {}), b((std::istreambuf_iterator<char>(without)), {});
  // rfind with position 0 can match only at the very start, so this checks that the file begins
  // with the header.
  EXPECT_EQ(a.rfind("-- first\n-- second; DROP x third\n", 0), 0u) << a.substr(0, 80);
  // This record does not set My_SqlIfNotExists, so the edit is on by default. The leading line
  // break in the pattern ties the match to the start of a line.
  EXPECT_NE(a.find("\nCREATE TABLE IF NOT EXISTS `t` ("), std::string::npos);
  EXPECT_NE(b.find("\nCREATE TABLE `t` ("), std::string::npos);
  EXPECT_EQ(b.find("IF NOT EXISTS"), std::string::npos);
  EXPECT_NE(a.find("INSERT INTO `t` (`v`) VALUES (5);"), std::string::npos);
}

TEST_F(MysqlServerTest, ScriptsVariablesAndSchemaChecksum) {
  server_->sql("CREATE DATABASE app; CREATE TABLE app.t (id INT PRIMARY KEY AUTO_INCREMENT); INSERT INTO app.t VALUES (NULL);");
  MySql mysql(read_dbms_settings(record({{"CountJobErrors", 1}, {"BackupType", "FULL"}})), default_process_runner());
  // CountJobErrors is 1, so the job success variable is 0 and the query gives FULL-0. The empty
  // second script has to be accepted without an error.
  std::string out = mysql.handle_scripts({"SELECT CONCAT(@DORVEX_BACKUP_TYPE, '-', @DORVEX_JOB_SUCCESS) AS r", ""}, 30);
  EXPECT_NE(out.find("FULL-0"), std::string::npos) << out;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(mysql.handle_scripts({"SELECT SLEEP(20)"}, 1), TimeoutError);
  // The query would sleep for 20 seconds. Ending in under 10 shows that the time-out interrupts
  // the client instead of waiting for it to finish and then reporting the delay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(mysql.is_maria_db());
  EXPECT_TRUE(mysql.get_variable_value("version").has_value());
  EXPECT_FALSE(mysql.is_galera());

  const std::string work = dir_.path() + "/work";
  const std::string first = mysql.calculate_and_return_checksum_for_file("app", "7", work);
  EXPECT_EQ(first.size(), 32u);
  // The counter goes from 2 to 3 and appears in the table's definition, so the checksum has to
  // leave it out. Otherwise each insert would look like a schema change.
  server_->sql("INSERT INTO app.t VALUES (NULL);");  // only the AUTO_INCREMENT moves
  EXPECT_EQ(mysql.calculate_and_return_checksum_for_file("app", "7", work), first);
  server_->sql("ALTER TABLE app.t ADD COLUMN c INT;");
  EXPECT_NE(mysql.calculate_and_return_checksum_for_file("app", "7", work), first);
  // The test never creates this directory, and is_empty throws if it is missing. The checksum call
  // therefore has to create it and then remove its working files from it.
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST_F(MysqlServerTest, IncrementalReadinessFollowsTheServersBinaryLog) {
  // The suggested command depends on where the tests run, so the expected text is built by the
  // same container check and cannot be a fixed string.
  const std::string run_as = is_app_run_in_docker_container() ? "docker exec " + get_host_name() + " dorvex" : "sudo dorvex";
  MySql mysql(read_dbms_settings(record({{"ConnectionId", 12}})), default_process_runner());
  // The private server logs in MariaDB's default MIXED format.
  EXPECT_TRUE(mysql.is_bin_log_enabled());
  // SET GLOBAL affects only sessions opened afterwards, so it has to run before the adapter's
  // client connects for the check.
  server_->sql("SET GLOBAL binlog_format = 'MIXED'");
  try {
    mysql.check_incremental_readiness();
    ADD_FAILURE() << "MIXED format passed";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Error enabling binary logs. ROW format for the binary log is not enabled. Please execute the following "
              "command: " + run_as + " --configure-mysql --connection-id=12 to enable binary log via Dorvex, or you "
              "can do it manually. ");
  }
  // A full dump that would start an incremental chain fails the same way and leaves no file.
  server_->sql("CREATE DATABASE chain");
  DBMS dbms{read_dbms_settings(record({{"ConnectionId", 12}}))};
  const std::string folder = dir_.path() + "/";
  try {
    // The final true asks for a dump that can start a chain. The readiness failure then arrives as
    // a MySQLDumpError with the reason inside a longer text, hence the substring search below in
    // place of an exact match.
    dbms.backup({"chain", "chain-full", ".sql", "FULL", true}, folder, BackupContext{local_db_instanse()});
    ADD_FAILURE() << "a chain was started without ROW format";
  } catch (const MySQLDumpError& error) {
    EXPECT_NE(std::string(error.what()).find("ROW format for the binary log is not enabled"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "chain-full.sql"));

  server_->sql("SET GLOBAL binlog_format = 'ROW'");
  // A new adapter is built after the format changes, so the result cannot rest on anything the
  // earlier one may have kept.
  MySql row(read_dbms_settings(record({{"ConnectionId", 12}})), default_process_runner());
  EXPECT_NO_THROW(row.check_incremental_readiness());

  // A server without a binary log: the message asks to turn it on (the client answers as one).
  write_tool("no-binlog-mysql", "echo 'log_bin\tOFF'");
  // The fake client ignores its arguments and prints the same log_bin line for every query. The
  // expected message is the one about the log being off, not the one about its format.
  MySql off(read_dbms_settings(record({{"ConnectionId", 12}, {"UtilsPath", json{{"mysql-path", dir_.path() + "/no-binlog-mysql"}}.dump()}})),
            default_process_runner());
  try {
    off.check_incremental_readiness();
    ADD_FAILURE() << "a server without binary log passed";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Error enabling binary logs. The binary log is not enabled. Please execute the following command: " +
                  run_as + " --configure-mysql --connection-id=12 to enable binary log via Dorvex, or you can do it "
                  "manually. ");
  }
}

// Scripts and the restore's statements reach the client on standard input: no other local user can
// read them from its command line. A time-out of 0 is no limit, not one that has already passed.
TEST_F(MysqlServerTest, SqlTextNeverReachesTheCommandLine) {
  server_->sql("CREATE DATABASE app; CREATE TABLE app.t (v VARCHAR(40));");
  // The runner is passed by reference, so it has to outlive the adapters that use it. Commands
  // still run for real while their arguments are recorded, as the results checked below show.
  testing::RecordingRunner runner;
  MySql mysql(read_dbms_settings(record()), runner);
  const std::string out = mysql.handle_scripts({"INSERT INTO app.t VALUES ('secret-marker');", "SELECT v FROM app.t"}, 0);
  EXPECT_NE(out.find("secret-marker"), std::string::npos) << out;
  const std::string folder = dir_.path() + "/";
  const std::string dump = DBMS(read_dbms_settings(record()), runner).backup({"app", "app", ".sql", "FULL", false}, folder, BackupContext{local_db_instanse()});
  DBMS(read_dbms_settings(record({{"BackupType", "FULL"}})), runner).restore_backup({"app_copy", "app", dump}, local_db_instanse());
  EXPECT_EQ(server_->sql("SELECT v FROM t", "app_copy"), "secret-marker\n");
  // Guards the loop below: with nothing recorded, every search would come back empty and the test
  // would pass without proving anything.
  ASSERT_GT(runner.argvs.size(), 3u);
  // The first text comes from the caller's script; the others are statements that the restore
  // itself may send. argument_containing gives an empty string when no recorded argument matches.
  for (const char* text : {"secret-marker", "DROP DATABASE", "CREATE DATABASE", "SQL_LOG_BIN", "FOREIGN_KEY_CHECKS"})
    EXPECT_EQ(runner.argument_containing(text), "") << text;
}

// After a restore the server's binary log no longer continues the chains recorded for it: they
// are forgotten in the store the restore is given, and only those of that server's index.
TEST_F(MysqlServerTest, ARestoreForgetsTheBinaryLogChainsInTheStoreItIsGiven) {
  LocalDB store(dir_.path() + "/own-store.db");
  // The tables have to exist before the records are saved.
  store.create_db_tables_and_update_db_version();
  store.save_backuped_binlog("/chain/bin.index", 10, "bin.000001", 1);
  // Both records share the value 10 and differ in their index path, so a clean-up that matched on
  // 10 alone would lose this one too and fail the last check.
  store.save_backuped_binlog("/other/bin.index", 10, "bin.000009", 2);
  server_->sql("CREATE DATABASE chained; CREATE TABLE chained.t (v INT);");
  // The index path in the settings is what links this server to the first record.
  const json settings = record({{"BackupType", "FULL"},
                                {"UtilsPath", json{{"mysql-binlog-index-path", "/chain/bin.index"}}.dump()}});
  const std::string dump =
      DBMS(read_dbms_settings(settings)).backup({"chained", "chained", ".sql", "FULL", false}, dir_.path() + "/", BackupContext{local_db_instanse()});
  // The backup is given the shared store and the restore its own, so the checks below show which
  // store the restore changes.
  DBMS(read_dbms_settings(settings)).restore_backup({"chained_copy", "chained", dump}, store);
  EXPECT_TRUE(store.get_last_backuped_binlog("/chain/bin.index", 10).empty());
  EXPECT_FALSE(store.get_last_backuped_binlog("/other/bin.index", 10).empty());
}

// MariaDB's client restores in its sandbox: a dump altered where it was stored cannot make it run
// a shell command or read another file.
TEST_F(MysqlServerTest, ARestoreNeverRunsTheClientsOwnCommands) {
  const std::string marker = dir_.path() + "/ran";
  const std::string other = dir_.path() + "/other.sql";
  std::ofstream(other) << "CREATE TABLE sourced (v INT);\n";
  const std::string dump = dir_.path() + "/altered.sql";
  // Each action is tried in both spellings: \! and system run a shell command, \. and source read
  // another file.
  for (const std::string& line : {"\\! touch " + marker, "system touch " + marker, "\\. " + other, "source " + other}) {
    // Each round overwrites the dump, with the command placed between two valid statements. The
    // temporary stream closes before the restore reads the file.
    std::ofstream(dump, std::ios::trunc) << "CREATE TABLE t (v INT);\n" << line << "\nINSERT INTO t VALUES (1);\n";
    DBMS restorer{read_dbms_settings(record({{"BackupType", "FULL"}}))};
    // The restore has to fail outright. Skipping the line and carrying on would report success for
    // an altered dump.
    EXPECT_THROW(restorer.restore_backup({"altered", "altered", dump}, local_db_instanse()), Error) << line;
    EXPECT_FALSE(std::filesystem::exists(marker)) << line;
    EXPECT_EQ(server_->sql("SHOW TABLES LIKE 'sourced'", "altered"), "") << line;
  }
}

// A user who may not switch the binary log off restores with mysqldump's binary log statements
// left out, and only those: rows that quote them keep every line of their INSERT.
TEST_F(MysqlServerTest, RowsQuotingBinaryLogStatementsSurviveARestore) {
  // Rows 2 and 3 hold text that looks like the statements to be left out, and row 3 begins with
  // it. A filter that matched such text inside a row would drop data or break the INSERT. The
  // grant gives the user everything, and the revoke then takes away the two privileges that allow
  // SQL_LOG_BIN to be changed.
  server_->sql("CREATE DATABASE quoted; CREATE TABLE quoted.t (id INT PRIMARY KEY, v TEXT);"
               "INSERT INTO quoted.t VALUES (1, 'plain'), (2, 'x SET @@SESSION.SQL_LOG_BIN=0 y'),"
               " (3, 'SET @@GLOBAL.GTID_PURGED=''1-1-1'''), (4, 'last');"
               "CREATE USER 'plain'@'%' IDENTIFIED BY 'plain-pw'; GRANT ALL ON *.* TO 'plain'@'%';"
               "REVOKE SUPER, BINLOG ADMIN ON *.* FROM 'plain'@'%';");
  // The default user makes the dump; only the restore runs as the restricted one.
  const std::string dump = DBMS(read_dbms_settings(record())).backup({"quoted", "quoted", ".sql", "FULL", false}, dir_.path() + "/", BackupContext{local_db_instanse()});
  const json plain{{"User", "plain"}, {"Password", "plain-pw"}, {"BackupType", "FULL"}};
  MySql probe(read_dbms_settings(record(plain)), default_process_runner());
  // Checks the precondition and stops if it fails: a user who could switch the log off would not
  // exercise the case this test is about.
  ASSERT_THROW(probe.handle_scripts({"SET SESSION SQL_LOG_BIN=0"}, 30), Error) << "the user may switch the log off";
  DBMS(read_dbms_settings(record(plain))).restore_backup({"quoted_copy", "quoted", dump}, local_db_instanse());
  const std::string rows = "SELECT id, v FROM t ORDER BY id";
  // Comparing with the source table instead of fixed text covers every character of the quoted
  // rows, and ORDER BY keeps the two outputs in the same order.
  EXPECT_EQ(server_->sql(rows, "quoted_copy"), server_->sql(rows, "quoted"));
}

}  // namespace
}  // namespace dorvex
