/*
 * Checks how psql's version text is reduced to a table key and which pg_dump options that key
 * allows. The steps chain: the printed text yields a version such as 9.6.24, the version yields
 * the key 9.6, and the key picks a list of options. Each step is tested on its own with literal
 * input, so no PostgreSQL client is needed.
 */
#include "native/pg_dump_options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.h"

namespace dorvex {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(PgDumpOptions, ParsesTheVersionFromPsqlOutput) {
  EXPECT_EQ(parse_psql_version("psql (PostgreSQL) 15.10 (Debian 15.10-0+deb12u1)\n"), "15.10");
  EXPECT_EQ(parse_psql_version("psql (PostgreSQL) 9.6.24\n"), "9.6.24");
  EXPECT_EQ(parse_psql_version("psql (PostgreSQL) 16\n"), "16");
  EXPECT_THROW(parse_psql_version("psql (PostgreSQL) devel"), Error);
  try {
    parse_psql_version("command not found");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to find psql version");
  }
}

// Before version 10 the first two numbers name the major release, so 9.6.24 gives 9.6; from 10 on
// the first number is enough, so 10.3 gives 10.
TEST(PgDumpOptions, VersionKeys) {
  EXPECT_EQ(psql_version_key("14.5"), "14");
  EXPECT_EQ(psql_version_key("9.6.24"), "9.6");
  EXPECT_EQ(psql_version_key("10"), "10");
  EXPECT_EQ(psql_version_key("10.3"), "10");
}

TEST(PgDumpOptions, RowsFollowTheVersionTable) {
  auto v14 = allowed_pg_dump_options("14");  // not in the table: the last row
  EXPECT_FALSE(contains(v14, "--oids"));
  EXPECT_TRUE(contains(v14, "--if-exists"));
  EXPECT_TRUE(contains(v14, "--include-foreign-data"));
  EXPECT_FALSE(contains(v14, "-Fc"));
  EXPECT_EQ(allowed_pg_dump_options("13"), v14);

  auto v93 = allowed_pg_dump_options("9.3");
  EXPECT_FALSE(contains(v93, "--if-exists"));
  EXPECT_TRUE(contains(v93, "--oids"));
  EXPECT_TRUE(contains(v93, "--lock-wait-timeout"));
  EXPECT_TRUE(contains(v93, "--dbname"));

  auto v73 = allowed_pg_dump_options("7.3");
  EXPECT_TRUE(contains(v73, "-Ft"));
  EXPECT_FALSE(contains(v73, "--lock-wait-timeout"));
  // This option is refused for 7.4 and allowed for 8.0, so the pair pins both sides of the
  // boundary.
  EXPECT_FALSE(contains(allowed_pg_dump_options("7.4"), "--disable-dollar-quoting"));
  EXPECT_TRUE(contains(allowed_pg_dump_options("8.0"), "--disable-dollar-quoting"));
}

}  // namespace
}  // namespace dorvex
