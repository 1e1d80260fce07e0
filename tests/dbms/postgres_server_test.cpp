// The PostgreSQL adapter against a private server: listing, tests, dumps in each format and their
// restores, with names that look like connection strings or options.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "dbms/dbms.h"
#include "dbms/postgres_adapter.h"
#include "dbms/sql_quoting.h"
#include "support/real_servers.h"
#include "support/shared_servers.h"
#include "support/recording_runner.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using nlohmann::json;

class PostgresServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = testing::skip_reason_without({"/usr/lib/postgresql/15/bin/initdb", "psql", "pg_dump"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    server_ = &testing::shared_postgres();
  }
  json record(json extra = json::object()) const {
    json r{{"ServerType", "postgresql"}, {"Host", "127.0.0.1"}, {"Port", std::to_string(server_->port())},
           {"User", testing::PostgresServer::kUser}, {"Password", testing::PostgresServer::kPassword}};
    r.update(extra);
    return r;
  }
  void make_database(const std::string& name) {
    ASSERT_NO_THROW(server_->sql("CREATE DATABASE " + pg_identifier(name))) << name;
    ASSERT_NO_THROW(server_->sql(
        "CREATE TABLE t (id serial PRIMARY KEY, v text); INSERT INTO t (v) VALUES ('a'), ('b''c'), (NULL);"
        "CREATE VIEW w AS SELECT v FROM t WHERE id > 1;"
        "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 42';",
        name));
  }

  testing::TempAppDir dir_;
  testing::PostgresServer* server_ = nullptr;  // shared by the tests of this process
};

const std::vector<std::string> kHostileNames{"dbname=postgres", "postgresql://127.0.0.1/postgres", "-dash",
                                             "q'u\"o\\te $(x)", "line\nbreak"};

TEST_F(PostgresServerTest, ListsHostileNamesAndRoundTripsEveryFormat) {
  for (const std::string& name : kHostileNames) make_database(name);
  DBMS dbms{read_dbms_settings(record())};
  auto names = dbms.get_non_system_databases();
  for (const std::string& name : kHostileNames)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(std::find(names.begin(), names.end(), "template1"), names.end());
  EXPECT_TRUE(dbms.test_db_connection().is_success);

  const std::string folder = dir_.path() + "/out/";
  std::filesystem::create_directories(folder);
  int n = 0;
  for (std::string format : {"Plain", "Tar", "Custom"}) {
    for (const std::string& name : kHostileNames) {
      DBMS job{read_dbms_settings(record({{"PgDumpFileFormat", format}, {"BackupType", "FULL"}}))};
      DatabaseEntry entry{name, "b" + std::to_string(++n), "", "FULL", false};
      // PostgreSQL's own tools refuse names with a line break in some paths; listing covers them.
      if (name.find('\n') != std::string::npos) continue;
      const std::string dump = job.backup(entry, folder, BackupContext{local_db_instanse()});
      EXPECT_EQ(dump, folder + entry.backup_name + pg_dump_extension(format));
      const std::string restored = name + " r" + std::to_string(n);
      job.restore_backup({restored, name, dump}, local_db_instanse());
      std::string rows;
      ASSERT_NO_THROW(rows = server_->sql("SELECT count(*) || '|' || string_agg(coalesce(v, '-'), ',' ORDER BY id) || "
                                          "'|' || (SELECT count(*) FROM w) || '|' || f() FROM t",
                                          restored))
          << format << " " << name;
      EXPECT_EQ(rows, "3|a,b'c,-|2|42\n") << format << " " << name;
    }
  }
  // The databases named like connection strings were dumped themselves, not "postgres".
  EXPECT_EQ(server_->sql("SELECT count(*) FROM pg_tables WHERE tablename = 't'"), "0\n");
}

TEST_F(PostgresServerTest, WrongPasswordScriptsAndFailingDumps) {
  DBMS wrong{read_dbms_settings(record({{"Password", "nope-$x"}}))};
  auto test = wrong.test_db_connection();
  EXPECT_FALSE(test.is_success);
  EXPECT_NE(test.error.find("password authentication failed"), std::string::npos) << test.error;

  make_database("scripted");
  PostgreSql pg(read_dbms_settings(record()), default_process_runner());
  std::string out =
      pg.handle_scripts({"SELECT current_database();", "--@psql /c scripted;", "SELECT count(*) FROM t;"}, 30);
  EXPECT_EQ(out, "\npostgres\n\n3\n");
  EXPECT_THROW(pg.handle_scripts({"SELECT no_such_column FROM t;", "--@psql /c scripted;", "SELECT 1;"}, 30), Error);
  EXPECT_THROW(pg.handle_scripts({"SELECT pg_sleep(20);"}, 1), TimeoutError);

  const std::string tool = dir_.path() + "/half-pg_dump";
  std::ofstream(tool) << "#!/bin/sh\nprintf 'CREATE TABLE t (\\n'\necho 'pg_dump: error: connection lost' >&2\nexit 2\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const std::string empty = dir_.path() + "/empty-pg_dump";
  std::ofstream(empty) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(empty, std::filesystem::perms::owner_all);
  for (const std::string& path : {tool, empty}) {
    DBMS job{read_dbms_settings(record({{"UtilsPath", json{{"pgdump-path", path}}.dump()}}))};
    EXPECT_THROW(job.backup({"scripted", "bad", "", "FULL", false}, dir_.path() + "/", BackupContext{local_db_instanse()}), Error) << path;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/bad.sql"));
  }
}

// A plain dump holding a psql command other than pg_dump's own is refused before anything runs;
// pg_dump's own output restores, with no statement on a command line.
TEST_F(PostgresServerTest, APlainDumpWithPsqlCommandsIsRefusedBeforeAnythingRuns) {
  make_database("app");
  const std::string folder = dir_.path() + "/";
  const std::string dump = DBMS(read_dbms_settings(record())).backup({"app", "app", "", "FULL", false}, folder, BackupContext{local_db_instanse()});
  std::ifstream in(dump);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t lines = std::count(text.begin(), text.end(), '\n');
  const std::string marker = dir_.path() + "/ran";
  std::ofstream(dump, std::ios::app) << "\\! touch " << marker << "\n";
  testing::RecordingRunner runner;
  DBMS restorer{read_dbms_settings(record({{"BackupType", "FULL"}})), runner};
  try {
    restorer.restore_backup({"app copy", "app", dump}, local_db_instanse());
    FAIL() << "the altered dump was restored";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("line " + std::to_string(lines + 1) + " holds the client command \"\\!\""),
              std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(server_->sql("SELECT count(*) FROM pg_database WHERE datname = 'app copy'"), "0\n");

  std::ofstream(dump, std::ios::trunc) << text;
  restorer.restore_backup({"app copy", "app", dump}, local_db_instanse());
  EXPECT_EQ(server_->sql("SELECT count(*) FROM t", "app copy"), "3\n");
  EXPECT_EQ(runner.argument_containing("DATABASE"), "");
}

}  // namespace
}  // namespace dorvex
