// PostgreSql: the adapter of PostgreSQL servers (general class), and PostgreSqlFull (pg_dump in
// plain, tar or custom format, restored through psql or pg_restore). Database names always reach
// the tools inside a quoted conninfo ("dbname='...'"), never bare, so a name that looks like a
// connection string or an option is only ever a name. Statements of a restore reach psql on
// standard input, never in its argv; a plain dump is restored only when it holds none of psql's
// own commands but those pg_dump writes (client_command_check.h).
#pragma once

#include <string>
#include <vector>

#include "dbms/db_client.h"
#include "dbms/dbms_adapter.h"
#include "platform/subprocess.h"

namespace dorvex {

class PostgreSql : public DbmsAdapter {
 public:
  PostgreSql(DbmsSettings settings, ProcessRunner& runner);

  std::string class_name() const override { return "PostgreSql"; }
  std::vector<std::string> get_databases_names() override;
  std::string handle_scripts(const std::vector<std::string>& lines, int timeout_seconds) override;
  std::string get_auth_database() const;
  std::string get_connection_settings_as_xml() const override;

  // The script cut into (database, lines) chunks at "--@psql /c <database>;" lines.
  std::vector<std::pair<std::string, std::vector<std::string>>> script_chunks(const std::vector<std::string>& lines) const;

 protected:
  std::vector<std::string> system_databases() const override;
  DbmsSettings settings_;
  DbClient client_;
};

class PostgreSqlFull : public PostgreSql {
 public:
  using PostgreSql::PostgreSql;
  std::string class_name() const override { return "PostgreSqlFull"; }
  std::string backup_database(const DatabaseEntry& entry, const std::string& folder, const BackupContext&) override;
  std::string restore(const RestoreRequest& request, LocalDB& local_db) override;

  // pg_dump's options for the job, filtered by the client's allowed list.
  std::vector<std::string> get_optional_params(const std::vector<std::string>& allowed) const;
  std::string client_version_key();
};

// The dump format word of the job ("Plain", "Tar", "Custom"; blank is "Plain", any other word
// raises) and its file extension.
std::string pg_dump_format(const PostgresJobOptions& options);
std::string pg_dump_extension(std::string_view format);

// Whether a finished pg_dump file of that format is whole; throws Error naming the fault.
void check_pg_dump_file(const std::string& path, std::string_view format);

}  // namespace dorvex
