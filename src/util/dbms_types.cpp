/*
 * One constant table ties each accepted ServerType to its port, connection numbers and client
 * utility, and a linear search finds a row by exact, case-sensitive text. Rows refer to the arrays
 * above the table, and callers receive a span or pointer into static storage, so there is nothing
 * to free. Aliases such as "postgres" have rows of their own, so a change to a kind must be
 * repeated in each of them.
 */
#include "util/dbms_types.h"

namespace dorvex {

namespace {

constexpr DbmsConnectionType kMySql[] = {{"tcp/ip", 4}, {"phpmyadmin", 5}};
constexpr DbmsConnectionType kPostgres[] = {{"tcp/ip", 6}};
constexpr DbmsConnectionType kMsSql[] = {{"tcp/ip", 1}};
constexpr DbmsConnectionType kXtraBackup[] = {{"tcp/ip", 8}};
constexpr DbmsConnectionType kMongo[] = {{"tcp/ip", 9}};
constexpr DbmsConnectionType kAzure[] = {{"tcp/ip", 2}};

constexpr std::string_view kMySqlPath = "/usr/bin/mysql";
constexpr std::string_view kPsqlPath = "/usr/bin/psql";
constexpr std::string_view kSqlcmdPath = "/opt/mssql-tools/bin/sqlcmd";

// "mysql" comes before "mariadb" although both carry 4 and 5, so a first-match search for 4 gives
// "mysql".
const DbmsKind kKinds[] = {
    {"mysql", 3306, kMySql, "mysql", "mysql-path", kMySqlPath},
    {"mariadb", 3306, kMySql, "mysql", "mysql-path", kMySqlPath},
    {"postgresql", 5432, kPostgres, "psql", "psql-path", kPsqlPath},
    {"postgres", 5432, kPostgres, "psql", "psql-path", kPsqlPath},
    {"mssql", 1433, kMsSql, "sqlcmd", "sqlcmd-path", kSqlcmdPath},
    {"xtrabackup", 3306, kXtraBackup, "xtrabackup", "xtrabackup-path", "/usr/bin/xtrabackup"},
    {"mongo", 27017, kMongo, "mongo", "mongo-path", "/usr/bin/mongo"},
    {"mongodb", 27017, kMongo, "mongo", "mongo-path", "/usr/bin/mongo"},
    {"azure", 1433, kAzure, "azure", "sqlcmd-path", kSqlcmdPath},
};

}  // namespace

std::span<const DbmsKind> dbms_kinds() { return kKinds; }

const DbmsKind* find_dbms_kind(std::string_view server_type) {
  for (const DbmsKind& kind : kKinds) {
    if (kind.server_type == server_type) return &kind;
  }
  return nullptr;
}

}  // namespace dorvex
