// Reading a flat settings record into the typed DBMS settings: the defaults of an empty record,
// the leniency of each kind of member, and where pg_dump options come from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "dbms/dbms_settings.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using nlohmann::json;

TEST(DbmsSettingsReader, MembersReadLenientlyAndFallBackToTheirDefaults) {
  const DbmsSettings empty = read_dbms_settings(json::object());
  EXPECT_EQ(empty.utils_path.mysql_path, "/usr/bin/mysql");
  EXPECT_EQ(empty.utils_path.pg_restore_path, "/usr/bin/pg_restore");
  EXPECT_EQ(empty.mysql.my_max_allowed_packet, "1024");
  EXPECT_FALSE(empty.connection.use_ssh);
  EXPECT_FALSE(empty.run.backup_type);
  EXPECT_FALSE(empty.run.count_job_errors);
  EXPECT_EQ(empty.run.job_id, 0);

  const DbmsSettings given = read_dbms_settings(json{
      {"ServerType", "mysql"},
      {"Port", 3307},                // a number reads as its text
      {"UseSsh", " True "},          // a flag in words, with blanks
      {"SshPort", 2022.0},           // a real: the text as sent, the number as its whole part
      {"SshLocalMappedPort", "x"},   // not a number
      {"BackupType", ""},            // present though empty
      {"CountJobErrors", "2"},
      {"JobId", "17"},
      {"My_MaxAllowedPacket", ""},   // blank: the default
      {"My_LockTables", "0"},
      {"My_SqlColumnStatistics", "maybe"},  // a text that is not "true" or "1" reads as false
      {"UtilsPath", json{{"mysql-path", " /opt/my/mysql "}, {"psql-path", "  "}, {"pgdump-path", 5}}.dump()},
  });
  EXPECT_EQ(given.connection.port, "3307");
  EXPECT_TRUE(given.connection.use_ssh);
  EXPECT_EQ(given.connection.ssh_port, "2022.0");
  EXPECT_EQ(given.connection.ssh_port_number, 2022);
  EXPECT_FALSE(given.connection.ssh_local_mapped_port_number);
  EXPECT_EQ(given.run.backup_type, "");
  EXPECT_EQ(given.run.count_job_errors, 2);
  EXPECT_EQ(given.run.job_id, 17);
  EXPECT_EQ(given.mysql.my_max_allowed_packet, "1024");
  EXPECT_FALSE(given.mysql.my_lock_tables);
  EXPECT_EQ(given.mysql.my_sql_column_statistics, false);
  EXPECT_EQ(given.utils_path.mysql_path, "/opt/my/mysql");
  EXPECT_EQ(given.utils_path.psql_path, "/usr/bin/psql");     // blank path: the default
  EXPECT_EQ(given.utils_path.pgdump_path, "/usr/bin/pg_dump");  // not a text: the default

  // A UtilsPath that is not a JSON object leaves every default.
  EXPECT_EQ(read_dbms_settings(json{{"UtilsPath", "not json"}}).utils_path.mysql_path, "/usr/bin/mysql");
  EXPECT_THROW(read_dbms_settings(json::array()), Error);
}

TEST(DbmsSettingsReader, PgDumpOptionsComeFromPsParamsBeforeTheJobAttributes) {
  const PostgresJobOptions options = read_dbms_settings(json{
      {"PS_PARAMS", {{"--clean", false}, {"--format", " Tar "}, {"--data-only", nullptr}}},
      {"Clean", true},             // PS_PARAMS names --clean: the attribute is not read
      {"DataOnly", "true"},        // PS_PARAMS holds null for it: the attribute counts
      {"NoOwner", "perhaps"},      // given, but neither true nor 1: off, not the default
      {"Oids", json::array()},     // given, of no flag kind: off
      {"PgDumpFileFormat", "Custom"},
      {"CustomArgument", 7},
  }).postgres;
  EXPECT_FALSE(options.clean);
  EXPECT_TRUE(options.data_only);
  EXPECT_FALSE(options.no_owner);
  EXPECT_FALSE(options.oids);
  EXPECT_TRUE(options.no_privileges);  // given neither way: its default
  EXPECT_EQ(options.pg_dump_file_format, "Tar");
  EXPECT_EQ(options.custom_argument, "7");
  EXPECT_EQ(options.lock_wait_timeout, "");
  EXPECT_FALSE(read_dbms_settings(json::object()).postgres.custom_argument);
}

TEST(DbmsSettingsReader, JobScriptsKeepTheirOrderAndDefaults) {
  const std::vector<JobScript> scripts = read_dbms_settings(json{
      {"JobScripts", json::array({json{{"Script", {"a", 1}}, {"Timeout", "30"}, {"IsSqlScript", "true"}}, "skipped",
                                  json{{"Script", "b"}, {"IsBeforeBackup", false}}})}}).run.job_scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].script, (std::vector<std::string>{"a", "1"}));
  EXPECT_EQ(scripts[0].timeout_seconds, 30);
  EXPECT_TRUE(scripts[0].is_sql_script);
  EXPECT_TRUE(scripts[0].is_before_backup);
  EXPECT_EQ(scripts[1].script, std::vector<std::string>{"b"});
  EXPECT_EQ(scripts[1].timeout_seconds, 15 * 60);
  EXPECT_FALSE(scripts[1].is_before_backup);
}

TEST(DbmsSettingsReader, SecretsAreStoredOrPlain) {
  testing::TempAppDir app;
  EXPECT_EQ(plain_secret(""), "");
  EXPECT_EQ(plain_secret("plain pass"), "plain pass");
  EXPECT_EQ(plain_secret(*encrypt_string("s3cret")), "s3cret");
  EXPECT_ANY_THROW(plain_secret("{\"nonce\": \"broken\"}"));
}

}  // namespace
}  // namespace dorvex
