#include "util/catalog_lookup.h"

#include <gtest/gtest.h>

#include "core/server_kinds.h"
#include "core/errors.h"
#include "util/dbms_types.h"

namespace dorvex {
namespace {

TEST(CatalogLookupTest, TriggerWordsMapToBackupWords) {
  EXPECT_EQ(get_backup_type_for_trigger("Full"), "FULL");
  EXPECT_EQ(get_backup_type_for_trigger("Diff"), "DIFF");
  EXPECT_EQ(get_backup_type_for_trigger("LogTran"), "LOG");
  EXPECT_EQ(get_backup_type_for_trigger("LogTranCopy"), "LogTranCopy");
  EXPECT_EQ(get_backup_type_for_trigger("FullCopy"), "FullCopy");
  EXPECT_EQ(get_backup_type_for_trigger("Incremental"), "INC");
  try {
    get_backup_type_for_trigger("full");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to get a backup type for a trigger - \"full\". ");
  }
}

TEST(CatalogLookupTest, ObjectTypeCodesMapBackToKeys) {
  EXPECT_EQ(get_backup_type_by_object_type(0), "UNKNOWN");
  EXPECT_EQ(get_backup_type_by_object_type(1), "FULL");
  EXPECT_EQ(get_backup_type_by_object_type(4), "FOLDER");
  EXPECT_EQ(get_backup_type_by_object_type(5), "INC");
  EXPECT_EQ(get_backup_type_by_object_type(6), "FULL_COPY_ONLY_BACKUP");
  EXPECT_EQ(get_backup_type_by_object_type(7), std::nullopt);
  EXPECT_EQ(get_backup_type_by_object_type(-1), std::nullopt);
}

TEST(CatalogLookupTest, DbmsKindAndConnectionKindGiveTheServiceNumber) {
  struct Case {
    const char* kind;
    const char* connection;
    int number;
  };
  const Case cases[] = {
      {"mysql", "tcp/ip", 4},      {"mysql", "phpmyadmin", 5}, {"mariadb", "tcp/ip", 4},
      {"mariadb", "phpmyadmin", 5}, {"postgresql", "tcp/ip", 6}, {"postgres", "tcp/ip", 6},
      {"mssql", "tcp/ip", 1},      {"xtrabackup", "tcp/ip", 8}, {"mongo", "tcp/ip", 9},
      {"mongodb", "tcp/ip", 9},    {"azure", "tcp/ip", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(get_dbms_type_by_name(c.kind, c.connection), c.number) << c.kind;

  try {
    get_dbms_type_by_name("oracle", "tcp/ip");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "oracle is a wrong DBMS type. The possible values are: mysql, postgresql, mssql, mariadb, postgres, "
                 "mongo, mongodb, azure. ");
  }
  try {
    get_dbms_type_by_name("postgresql", "phpmyadmin");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to get DBMS type by a name and a connection type. ");
  }
}

TEST(CatalogLookupTest, ServiceNumberGivesTheFirstKindInTableOrder) {
  EXPECT_EQ(get_dbms_name_by_server_type(4), "mysql");
  EXPECT_EQ(get_dbms_name_by_server_type(5), "mysql");
  EXPECT_EQ(get_dbms_name_by_server_type(6), "postgresql");
  EXPECT_EQ(get_dbms_name_by_server_type(1), "mssql");
  EXPECT_EQ(get_dbms_name_by_server_type(8), "xtrabackup");
  EXPECT_EQ(get_dbms_name_by_server_type(9), "mongo");
  EXPECT_EQ(get_dbms_name_by_server_type(2), "azure");
  for (int missing : {0, 3, 7, 10}) {
    try {
      get_dbms_name_by_server_type(missing);
      FAIL() << "no error for " << missing;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Failed to get DBMS name by a type.");
    }
  }
}

TEST(CatalogLookupTest, EveryOfferedKindHasARow) {
  for (std::string_view kind : AVAILABLE_SERVER_TYPES) {
    const DbmsKind* row = find_dbms_kind(kind);
    ASSERT_NE(row, nullptr) << kind;
    EXPECT_EQ(get_dbms_type_by_name(kind, "tcp/ip"), row->connection_types.front().server_type);
  }
  EXPECT_EQ(find_dbms_kind("mssql")->default_port, 1433);
  EXPECT_EQ(find_dbms_kind("azure")->utility_path_key, "sqlcmd-path");
}

}  // namespace
}  // namespace dorvex
