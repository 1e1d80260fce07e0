// The pure rules of the DBMS layer: option lists, quoting, dump checks and edits, class choice.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/unique_fd.h"
#include "dbms/dbms.h"
#include "dbms/dump_file_edits.h"
#include "dbms/mysql_adapter.h"
#include "dbms/mysql_dump_options.h"
#include "dbms/postgres_adapter.h"
#include "dbms/sql_quoting.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces earlier content. The temporary stream is destroyed at the end of the statement, so the
// text is in the file before the next call reads it.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(MysqlDumpOptions, DefaultsAndSwitches) {
  const std::vector<std::string> defaults{"--lock-tables", "--comments", "--quote-names", "--no-create-db",
                                          "--complete-insert", "--extended-insert", "--max-allowed-packet=1024M",
                                          "--hex-blob"};
  // The whole list is compared, so the order of the options is fixed too.
  EXPECT_EQ(mysqldump_job_options(read_dbms_settings(json::object()).mysql), defaults);

  // Each record sets just the fields of interest and leaves the rest at their defaults. With data
  // and structure both off neither --no-data nor --no-create-info appears, as the two together
  // would leave the dump without content. Column statistics has three states: on, off and, when
  // absent, no option at all.
  struct Case {
    json record;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{{"My_SqlData", false}, {"My_SqlStructure", false}}, {}, {"--no-data", "--no-create-info"}},
      {{{"My_SqlData", true}, {"My_SqlStructure", false}}, {"--no-create-info"}, {"--no-data"}},
      {{{"My_SqlData", false}}, {"--no-data"}, {"--no-create-info"}},
      {{{"My_SqlColumnStatistics", false}}, {"--column-statistics=0"}, {}},
      {{{"My_SqlColumnStatistics", true}}, {"--column-statistics=1"}, {}},
      {json::object(), {}, {"--column-statistics=0", "--column-statistics=1"}},
      {{{"My_SqlType", true}, {"My_MaxAllowedPacket", 16}}, {"--replace", "--max-allowed-packet=16M"}, {}},
  };
  for (const Case& c : cases) {
    auto options = mysqldump_job_options(read_dbms_settings(c.record).mysql);
    for (const auto& o : c.present) EXPECT_NE(std::find(options.begin(), options.end(), o), options.end()) << c.record << o;
    for (const auto& o : c.absent) EXPECT_EQ(std::find(options.begin(), options.end(), o), options.end()) << c.record << o;
  }
  // The extra text is split into words as a shell would do it, with the quotes removed but nothing
  // expanded: $(id) stays literal text. The words come after the built options, in their own
  // order.
  auto extra = mysqldump_job_options(read_dbms_settings(json{{"My_ExtraCommandLineParameters", "--where='a = $(id)' --skip-opt"}}).mysql);
  // Guards the index below, which would wrap around on a shorter list.
  ASSERT_GE(extra.size(), 2u);
  EXPECT_EQ(extra[extra.size() - 2], "--where=a = $(id)");
  EXPECT_EQ(extra.back(), "--skip-opt");

  auto checksum = mysql_schema_checksum_options(read_dbms_settings(json::object()).mysql);
  EXPECT_EQ(checksum.front(), "--no-create-db");
  EXPECT_EQ(checksum.back(), "--skip-tz-utc");
}

TEST(SqlQuoting, NamesStayNames) {
  // A quote character inside a name is doubled, so it cannot end the name early. String values use
  // backslash escapes instead.
  EXPECT_EQ(mysql_identifier("a`b"), "`a``b`");
  EXPECT_EQ(pg_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(mysql_string("it's \\"), "'it\\'s \\\\'");
  // The pairs 41, 62 and 0a give A, b and a line break. An odd number of digits or a character
  // that is not a hex digit gives no value.
  EXPECT_EQ(hex_decode("41620a"), std::string("Ab\n"));
  EXPECT_FALSE(hex_decode("4"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(DumpChecks, MysqlDumpMustBeWhole) {
  testing::TempAppDir dir;
  const std::string path = dir.path() + "/d.sql";
  write_file(path, "");
  EXPECT_THROW(check_mysqldump_file(path, true), Error);
  EXPECT_THROW(check_mysqldump_file(dir.path() + "/missing.sql", true), Error);
  // The file breaks off inside a row. With true the check demands the closing comment of mysqldump
  // and throws; with false the same file passes.
  write_file(path, "CREATE TABLE t (a int);\nINSERT INTO t VALUES (1");
  EXPECT_THROW(check_mysqldump_file(path, true), Error);
  EXPECT_NO_THROW(check_mysqldump_file(path, false));
  write_file(path, "CREATE TABLE t (a int);\n-- Dump completed on 2026-12-15 10:00:00\n");
  EXPECT_NO_THROW(check_mysqldump_file(path, true));
}

TEST(DumpChecks, PostgresFormats) {
  testing::TempAppDir dir;
  const std::string path = dir.path() + "/d";
  // Comment marks and blank lines may follow the completion line, as pg_dump writes them. In the
  // next file a statement follows it, and the dump is refused.
  write_file(path, "SELECT 1;\n--\n-- PostgreSQL database dump complete\n--\n\n");
  EXPECT_NO_THROW(check_pg_dump_file(path, "Plain"));
  write_file(path, "SELECT 1;\n-- PostgreSQL database dump complete\nSELECT 2;\n");
  EXPECT_THROW(check_pg_dump_file(path, "Plain"), Error);
  write_file(path, "SELECT 1;\nCOPY t FROM stdin;\n1\n");
  EXPECT_THROW(check_pg_dump_file(path, "Plain"), Error);
  // A custom format dump is recognized by the PGDMP mark at its start.
  write_file(path, "PGDMP\x01\x0e");
  EXPECT_NO_THROW(check_pg_dump_file(path, "Custom"));
  write_file(path, "");
  EXPECT_THROW(check_pg_dump_file(path, "Custom"), Error);
  // A tar archive ends with two zero blocks of 512 bytes. This file has one filled block and then
  // 1024 zeros; the later one is just as long, 1536 bytes, but lacks the zeros and fails.
  write_file(path, std::string(512, 'x') + std::string(1024, '\0'));
  EXPECT_NO_THROW(check_pg_dump_file(path, "Tar"));
  write_file(path, std::string(1536, 'x'));
  EXPECT_THROW(check_pg_dump_file(path, "Tar"), Error);
}

TEST(DumpEdits, LinesAreEditedLiterally) {
  testing::TempAppDir dir;
  const std::string path = dir.path() + "/d.sql";
  // The lines carry slashes, backslashes, ampersands and $(x), which a shell or a stream editor
  // would treat as special; they must come out as written.
  write_file(path, "create table `a` (id int) AUTO_INCREMENT=17 x;\nCREATE DATABASE `old`;\nUSE `old`;\nUSE `other`;\nkeep $(x) 'q'\n");
  add_if_not_exists_to_create_table(path);
  remove_auto_increment_from_dump(path);
  // The lines go by their beginning: any CREATE DATABASE matches, but of the USE lines only the
  // one for old.
  remove_lines_beginning_with(path, {"CREATE DATABASE", "USE `old`;"});
  add_lines_to_beginning_of_file(path, {"-- a/b\\c & 'd'"});
  EXPECT_EQ(read_file(path), "-- a/b\\c & 'd'\nCREATE TABLE IF NOT EXISTS `a` (id int) x;\nUSE `other`;\nkeep $(x) 'q'\n");
  // Returning no value drops the line, and returning a string writes it in place of the old one.
  rewrite_dump_file(path, [](std::string_view line) -> std::optional<std::string> {
    if (line.find("$(x)") != std::string_view::npos) return std::nullopt;
    return std::string(line);
  });
  EXPECT_EQ(last_line_of_file(path), "USE `other`;");
}

TEST(DumpEdits, StatementsSpanningLinesAreRemovedWhole) {
  testing::TempAppDir dir;
  const std::string path = dir.path() + "/d.sql";
  // The first statement matches on both lines and goes. The second matches only on its first line,
  // so both its lines stay. In the third a false start is followed by a real match, so the search
  // must begin again at the line after the false start: one USE `a stays and the two lines after
  // it go.
  write_file(path, "USE `a\nb`;\nUSE `a\nc`;\nUSE `a\nUSE `a\nb`;\nend");
  remove_statement_lines(path, {"USE `a\nb`;"});
  EXPECT_EQ(read_file(path), "USE `a\nc`;\nUSE `a\nend");
}

// The restore's streamed edits must give the client the same dump as the separate edits. Only
// mysqldump's own binary log statements go: a row quoting one keeps its whole INSERT.
TEST(DumpEdits, TheStreamedRestoreEditsMatchTheSeparateEdits) {
  testing::TempAppDir dir;
  const std::string dump =
      "SET @@SESSION.SQL_LOG_BIN= 0;\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ `old\nx` x;\nCREATE DATABASE `z`;\n"
      "USE `old\nx`;\nUSE `old\ny`;\nINSERT INTO t VALUES ('USE `old\nx`;');\n"
      "INSERT INTO t VALUES ('SET @@SESSION.SQL_LOG_BIN=0'),\n('SET @@GLOBAL.GTID_PURGED=1');\n"
      "SET @@GLOBAL.GTID_PURGED=/*!80000 '+'*/ 'a:1-5,\nb:1-3';\nSET @@SESSION.SQL_LOG_BIN = @MYSQLDUMP_TEMP_LOG_BIN;\nend";
  // The entry of two lines is needed beside the short one: CREATE DATABASE alone covers just the
  // first line of the old database and would leave its second line behind. Entries match as
  // beginnings, so the trailing x; goes as well.
  const std::vector<std::string> statements = {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `old\nx`", "CREATE DATABASE",
                                               "USE `old\nx`;"};
  const std::string separate = dir.path() + "/separate.sql";
  write_file(separate, dump);
  bool continued = false;
  rewrite_dump_file(separate, [&](std::string_view line) -> std::optional<std::string> {
    // A removed statement may span lines, so lines are dropped until one ends with a semicolon.
    // The GTID_PURGED statement ends with 'a:1-5, on its first line, which sets continued; the
    // line b:1-3'; is then dropped and clears it.
    if (continued || is_mysqldump_binlog_statement(line)) {
      continued = !line.ends_with(";");
      return std::nullopt;
    }
    return std::string(line);
  });
  add_lines_to_beginning_of_file(separate, {"/*!40101 SET FOREIGN_KEY_CHECKS=0 */;"});
  remove_statement_lines(separate, statements);
  const std::string source = dir.path() + "/source.sql";
  const std::string streamed = dir.path() + "/streamed.sql";
  write_file(source, dump);
  {
    // The enclosing block closes the descriptor before the result is read back.
    UniqueFd out(::open(streamed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    RestoreStreamEdits edits;
    edits.first_lines = {"/*!40101 SET FOREIGN_KEY_CHECKS=0 */;"};
    edits.drop_binlog_statements = true;
    edits.statements = statements;
    stream_dump_for_restore(source, out.get(), edits);
  }
  // Equality alone would also hold if both ways made the same mistake, so the result is compared
  // with a written-out text next. There the USE with y stays, as do the rows that merely quote a
  // removed statement.
  EXPECT_EQ(read_file(streamed), read_file(separate));
  EXPECT_EQ(read_file(streamed),
            "/*!40101 SET FOREIGN_KEY_CHECKS=0 */;\nUSE `old\ny`;\nINSERT INTO t VALUES ('USE `old\nx`;');\n"
            "INSERT INTO t VALUES ('SET @@SESSION.SQL_LOG_BIN=0'),\n('SET @@GLOBAL.GTID_PURGED=1');\nend");
}

// The class name is the server family plus the backup type; without a type only the family is
// returned. A type the family does not have, such as DIFF for PostgreSQL, throws.
TEST(DbmsFacade, ChoosesClassByTypeAndBackupType) {
  auto dbms = [](std::string type) { return DBMS(read_dbms_settings(json{{"ServerType", type}})); };
  EXPECT_EQ(dbms("mariadb").get_db_class(), "MySql");
  EXPECT_EQ(dbms("mysql").get_db_class("FULL"), "MySqlFull");
  EXPECT_EQ(dbms("mysql").get_db_class("INC"), "MySqlInc");
  EXPECT_EQ(dbms("postgres").get_db_class("FULL"), "PostgreSqlFull");
  EXPECT_EQ(dbms("xtrabackup").get_db_class("INC"), "XtrabackupInc");
  EXPECT_THROW(dbms("postgresql").get_db_class("DIFF"), Error);
  try {
    dbms("oracle").get_db_class();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "oracle is a wrong DBMS type. The possible values are: mysql, postgresql, mssql, mariadb, postgres, "
              "mongo, mongodb, azure. ");
  }
  // Adapters that come later say so instead of pretending.
  try {
    dbms("mssql").get_db_server_class_instance("FULL");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("not available yet"), std::string::npos);
  }
  // A connection test reports an unknown type in its result and does not throw.
  EXPECT_FALSE(dbms("oracle").test_db_connection().is_success);
}

TEST(DbmsFacade, ShellScriptVariables) {
  DBMS with(read_dbms_settings(json{{"ServerType", "mysql"}, {"CountJobErrors", 2}, {"BackupType", "FU'LL"}}));
  // Two job errors give DORVEX_JOB_SUCCESS=0. The quote in FU'LL closes the quoted text, is added
  // escaped and opens it again, so the shell reads back the same value.
  EXPECT_EQ(with.shell_script_lines({"echo hi"}),
            (std::vector<std::string>{"DORVEX_BACKUP_TYPE='FU'\\''LL'", "DORVEX_JOB_SUCCESS=0", "echo hi"}));
  DBMS without(read_dbms_settings(json{{"ServerType", "mysql"}, {"BackupType", "FULL"}}));
  // Without CountJobErrors no variable is set, although the backup type is known.
  EXPECT_EQ(without.shell_script_lines({"echo hi"}), std::vector<std::string>{"echo hi"});
}

TEST(DbmsFacade, ShellScriptsRunWithTheirVariablesAndFailLoudly) {
  testing::TempAppDir dir;
  json record{{"ServerType", "mysql"}, {"CountJobErrors", 0}, {"BackupType", "FULL"},
              {"JobScripts", json::array({json{{"Script", {"echo \"$DORVEX_BACKUP_TYPE-$DORVEX_JOB_SUCCESS\""}},
                                               {"Timeout", 10}, {"IsBeforeBackup", true}, {"IsSqlScript", false}},
                                          json{{"Script", {"echo after"}}, {"IsBeforeBackup", false}}})}};
  DBMS dbms{read_dbms_settings(record)};
  // Zero job errors make the success variable 1, hence FULL-1. The output is kept with its line
  // break.
  EXPECT_EQ(dbms.run_scripts_before_backup(), std::vector<std::string>{"FULL-1\n"});
  // This script gives neither Timeout nor IsSqlScript, so it runs as a shell script on defaults.
  EXPECT_EQ(dbms.run_scripts_after_backup(), std::vector<std::string>{"after\n"});
  try {
    // The exit code 3 makes the script fail, and what it wrote to standard error has to reach the
    // message.
    dbms.handle_scripts({"echo boom >&2", "exit 3"}, 10, false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to run a job script. ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos);
  }
  // The script would sleep 5 seconds but is allowed 1, and running over the limit is an error too.
  EXPECT_THROW(dbms.handle_scripts({"sleep 5"}, 1, false), Error);
}

TEST(PostgresRules, ScriptChunksAndDumpOptions) {
  PostgreSql pg(read_dbms_settings(json{{"ServerType", "postgresql"}, {"Database", " app "}}), default_process_runner());
  // Commands are grouped by the database they run in, starting with the configured one, trimmed to
  // app. The --@psql /c line switches to another database and is not a command itself: its outer
  // spaces and semicolon go, the inner space of other db stays. The empty entry is dropped.
  auto chunks = pg.script_chunks({"select 1;", "", "--@psql /c  other db ;", "select 2;"});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (std::pair<std::string, std::vector<std::string>>{"app", {"select 1;"}}));
  EXPECT_EQ(chunks[1], (std::pair<std::string, std::vector<std::string>>{"other db", {"select 2;"}}));

  PostgreSqlFull full(read_dbms_settings(json{{"ServerType", "postgresql"}}), default_process_runner());
  // The list names the options the dump tool supports. Those that need a value get one here, such
  // as --format=Plain.
  const std::vector<std::string> v14{"--clean", "--if-exists", "--no-privileges", "--lock-wait-timeout", "--format"};
  EXPECT_EQ(full.get_optional_params(v14),
            (std::vector<std::string>{"--clean", "--if-exists", "--no-privileges", "--lock-wait-timeout=30000",
                                      "--format=Plain"}));
  // Options missing from the list are left out, and --oids is passed because this list has it.
  const std::vector<std::string> v93{"--clean", "--oids", "--no-privileges"};
  EXPECT_EQ(full.get_optional_params(v93), (std::vector<std::string>{"--clean", "--oids", "--no-privileges"}));

  // A custom argument that repeats a built option is refused. A custom --format is accepted below,
  // and the custom words come last.
  PostgreSqlFull clash(read_dbms_settings(json{{"ServerType", "postgresql"}, {"CustomArgument", "--clean"}}), default_process_runner());
  EXPECT_THROW(clash.get_optional_params(v14), Error);
  PostgreSqlFull format(read_dbms_settings(json{{"ServerType", "postgresql"}, {"CustomArgument", "--format=c -v"}}),
                        default_process_runner());
  auto params = format.get_optional_params(v14);
  EXPECT_EQ(params.back(), "-v");
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

TEST(DbmsFacade, FirstFullBackupIsReportedUntilAnyFullResultExists) {
  testing::TempAppDir dir;
  LocalDB db;
  db.create_db_tables_and_update_db_version();
  DBMS dbms{read_dbms_settings(nlohmann::json{{"ServerType", "mysql"}, {"JobId", 5}, {"BackupAt", "2026-12-15 10:00:00"},
                                      {"FileNameFormat", "Date"}})};
  // The name is the database plus the date of BackupAt, 2026-12-15 written as 20261215.
  BackupDecision first = dbms.get_backup_settings("shop", "FULL", db);
  EXPECT_EQ(first.backup_type, "FULL");
  EXPECT_EQ(first.backup_name, "shop20261215");
  EXPECT_EQ(first.raise_type, "FULL_AND_FIRST_BACKUP");
  EXPECT_EQ(first.raise_data.size(), 3u);

  // A failed full result still counts as existing.
  db.add_object_backup_result("shop", false, 5, "D", 1, 1, DateTime{2026, 12, 14, 10, 0, 0, 0}, "mysql");
  BackupDecision later = dbms.get_backup_settings("shop", "FULL", db);
  EXPECT_EQ(later.raise_type, "");
  EXPECT_EQ(later.backup_name, "shop20261215");
  // The rule goes by database name: the stored result for shop does not count for other.
  EXPECT_EQ(dbms.get_backup_settings("other", "FULL", db).raise_type, "FULL_AND_FIRST_BACKUP");
}

}  // namespace
}  // namespace dorvex
