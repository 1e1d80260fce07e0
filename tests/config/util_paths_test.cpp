/*
 * Checks how the paths of the database tools are chosen for a fixed set of 15 keys, from built-in
 * locations, stored values and console parameters, and how they are kept as JSON. Tests that
 * choose paths pass a temporary directory as the root, so tools installed on the machine do not
 * affect the result.
 */
#include "config/util_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

TEST(UtilPathsTest, AlternativeLocationWinsOnlyWhenItExists) {
  testing::TempDir root;
  // The trailing slash is cut so that adding "/opt/..." does not double it.
  std::string root_path = root.path().substr(0, root.path().size() - 1);
  // The default is returned even though no such file exists below the root; only the alternative
  // has to exist. The root is not part of the returned path.
  EXPECT_EQ(get_path_to_utils("sqlcmd-path", root_path), "/opt/mssql-tools/bin/sqlcmd");
  std::filesystem::create_directories(root_path + "/opt/mssql-tools18/bin");
  std::ofstream(root_path + "/opt/mssql-tools18/bin/sqlcmd") << "#!/bin/sh\n";
  EXPECT_EQ(get_path_to_utils("sqlcmd-path", root_path), "/opt/mssql-tools18/bin/sqlcmd");
  EXPECT_EQ(get_path_to_utils("psql-path", root_path), "/usr/bin/psql");
  EXPECT_EQ(get_path_to_utils("mysql-binlog-base-path", root_path), "");
}

TEST(UtilPathsTest, RenewKeepsPresentKeysAndFillsMissingOnes) {
  testing::TempDir root;
  UtilsPath stored{{"mysql-path", "/custom/mysql"}, {"psql-path", ""}};
  UtilsPath renewed = renew_utils_path(stored, root.path());
  // Two stored keys plus 13 filled in.
  EXPECT_EQ(renewed.size(), 15u);
  EXPECT_EQ(renewed["mysql-path"], "/custom/mysql");
  EXPECT_EQ(renewed["psql-path"], "");  // present, even empty, is kept
  EXPECT_EQ(renewed["sqlcmd-path"], "/opt/mssql-tools/bin/sqlcmd");
  EXPECT_EQ(renewed["pg_restore-path"], "/usr/bin/pg_restore");
}

TEST(UtilPathsTest, ConsoleParametersOverrideDefaultsOnlyWithAValue) {
  testing::TempDir root;
  std::map<std::string, std::optional<std::string>> params{
      {"mysqldump-path", "/opt/mysql/bin/mysqldump"}, {"psql-path", std::nullopt}, {"pgdump-path", ""},
      {"name", "server-1"}};
  // Unlike in renew_utils_path(), an empty value counts as missing here, just as an absent one
  // does. "name" is not a tool key and is dropped.
  UtilsPath paths = cross_params_and_default_util_path(params, root.path());
  EXPECT_EQ(paths.size(), 15u);
  EXPECT_EQ(paths["mysqldump-path"], "/opt/mysql/bin/mysqldump");
  EXPECT_EQ(paths["psql-path"], "/usr/bin/psql");
  EXPECT_EQ(paths["pgdump-path"], "/usr/bin/pg_dump");
  EXPECT_EQ(paths.count("name"), 0u);
}

TEST(UtilPathsTest, JsonRoundTripAndTolerantReading) {
  UtilsPath paths{{"mysql-path", "/usr/bin/mysql"}, {"mssql-data", "/var/opt/mssql/data/"}};
  EXPECT_EQ(utils_path_from_json(utils_path_to_json(paths)), paths);
  EXPECT_TRUE(utils_path_from_json("").empty());
  EXPECT_TRUE(utils_path_from_json("[1,2]").empty());
  // An entry that is not a string is skipped without losing the others; text that is not an object
  // gives an empty map.
  EXPECT_EQ(utils_path_from_json(R"({"mysql-path": "/x", "bad": 3})"), (UtilsPath{{"mysql-path", "/x"}}));
}

}  // namespace
}  // namespace dorvex
