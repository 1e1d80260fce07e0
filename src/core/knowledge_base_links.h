// Knowledge-base codes: key, code put in front of an error text, article path.
#pragma once

#include <array>
#include <string_view>

namespace dorvex {

struct KnowledgeBaseLink {
  std::string_view key;
  std::string_view code;
  std::string_view path;
};
inline constexpr std::array<KnowledgeBaseLink, 5> KNOWLEDGE_BASE_LINKS{{
    {"MYSQL_NOT_FOUND", "#[DBMS-MYSQL:100001]", "/blog/mysql-dbms-bin-sh-1-usr-bin-mysql-not-found/"},
    {"SQLCMD_NOT_FOUND", "#[DBMS-MSSQL:100000]", "/blog/ms-sql-server-dbms-bin-sh-1-opt-mssql-tools-bin-sqlcmd/"},
    {"PSQL_NOT_FOUND", "#[DBMS-MYSQL:100002]", "/blog/postgresql-dbms-bin-sh-1-usr-bin-psql-not-found/"},
    {"FAILED_MYSQL_INC_SETUP", "#[DBMS-MYSQL:100003]", "/blog/how-to-enable-binary-log-in-linux/"},
    {"INC_BACKUP_NOT_SUPPORTED_FOR_REMOTE_MYSQL", "#[DBMS-MYSQL:100004]",
     "/blog/about-mysql-server-incremental-backups-in-dorvex/"},
}};
inline constexpr std::string_view KNOWLEDGE_BASE_SITE = "https://dorvexcloud.com";

}  // namespace dorvex
