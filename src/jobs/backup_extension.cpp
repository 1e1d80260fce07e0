/*
 * Maps a server kind and a backup type, or for PostgreSQL the dump format alone, to a file
 * extension through a chain of exact, case-sensitive comparisons.
 */
#include "jobs/backup_extension.h"

#include "core/backup_types.h"
#include "core/server_kinds.h"

namespace dorvex {

std::string native_backup_extension(std::string_view server_type, std::string_view backup_type,
                                    std::string_view pg_format) {
  const bool full = backup_type == FULL_BACKUP_CONST;
  if (server_type == POSTGRESQL_CONST || server_type == POSTGRES_CONST) {
    if (pg_format == "Tar") return ".tar";
    if (pg_format == "Custom") return ".custom";
    // Plain and every unrecognised format word, the empty one included, end here.
    return ".sql";
  }
  if (server_type == MYSQL_CONST || server_type == MARIADB_CONST) return full ? ".sql" : "";
  if (server_type == MSSQL_CONST) {
    // The conditional binds more loosely than ||, so all three types give ".bak".
    return full || backup_type == DIFF_BACKUP_CONST || backup_type == LOG_BACKUP_CONST ? ".bak" : "";
  }
  if (server_type == AZURESQL_CONST) return full ? ".bacpac" : "";
  return "";  // xtrabackup and MongoDB dump into directories
}

}  // namespace dorvex
