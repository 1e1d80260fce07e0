#include "dbms/postgres_adapter.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/app_output.h"
#include "core/errors.h"
#include "dbms/client_command_check.h"
#include "dbms/connection_xml.h"
#include "dbms/dump_file_edits.h"
#include "dbms/dump_io.h"
#include "dbms/script_deadline.h"
#include "dbms/sql_quoting.h"
#include "log/log.h"
#include "native/db_commands.h"
#include "native/pg_dump_options.h"
#include "native/shell_words.h"
#include "util/deadline.h"
#include "util/strings.h"

namespace dorvex {

namespace {

constexpr std::string_view POSTGRES_DEFAULT_PORT = "5432";

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

PostgreSql::PostgreSql(DbmsSettings settings, ProcessRunner& runner)
    : settings_(std::move(settings)),
      client_(settings_.connection, DbClientKind::PostgreSql, std::string(POSTGRES_DEFAULT_PORT), runner) {}

std::vector<std::string> PostgreSql::system_databases() const { return {"postgres", "template1", "template0"}; }

std::string PostgreSql::get_auth_database() const {
  std::string database = trim_white_space(settings_.connection.database);
  return database.empty() ? "postgres" : database;
}

std::string PostgreSql::get_connection_settings_as_xml() const {
  const DbmsConnectionSettings& c = settings_.connection;
  return xml_empty_element("PostgreSqlConnectionInfo", {{"Server", c.host},
                                                        {"Port", c.port},
                                                        {"Login", c.user},
                                                        {"Password", c.password},
                                                        {"SslMode", "Prefer"},
                                                        {"PasswordSetterType", "Environment"}});
}

std::vector<std::string> PostgreSql::get_databases_names() {
  return log_call(LogContract::Method, "PostgreSql.get_databases_names", [&] {
    // Hex keeps names with line breaks or any other character intact in psql's unaligned output.
    const std::string out = client_.run(
        settings_.utils_path.psql_path,
        {"-t", "-A", "-d", postgres_conninfo_for_database(get_auth_database()) + " connect_timeout=20", "-c",
         "SELECT encode(convert_to(datname::text, 'UTF8'), 'hex') FROM pg_database ORDER BY datname"});
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = trim_white_space(out.substr(start, end - start));
      start = end + 1;
      if (line.empty()) continue;
      std::optional<std::string> name = hex_decode(line);
      if (!name) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "psql", line));
      names.push_back(std::move(*name));
    }
    return names;
  });
}

std::vector<std::pair<std::string, std::vector<std::string>>> PostgreSql::script_chunks(
    const std::vector<std::string>& lines) const {
  std::vector<std::pair<std::string, std::vector<std::string>>> chunks{{get_auth_database(), {}}};
  static constexpr std::string_view marker = "--@psql /c";
  for (const std::string& line : lines) {
    if (line.rfind(marker, 0) == 0) {
      std::string database = line.substr(marker.size());
      auto is_edge = [](char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r'; };
      while (!database.empty() && is_edge(database.back())) database.pop_back();
      std::size_t first = 0;
      while (first < database.size() && is_edge(database[first])) ++first;
      chunks.push_back({database.substr(first), {}});
      continue;
    }
    if (trim_white_space(line).empty()) continue;
    chunks.back().second.push_back(line);
  }
  return chunks;
}

std::string PostgreSql::handle_scripts(const std::vector<std::string>& lines, int timeout_seconds) {
  std::string result;
  for (const auto& [database, chunk] : script_chunks(lines)) {
    if (chunk.empty()) continue;
    // Given to psql on its standard input: no file that anyone could swap on the way.
    std::string text;
    for (const std::string& line : chunk) text += line + '\n';
    ScriptDeadline deadline(timeout_seconds);
    result += "\n" + client_.run(settings_.utils_path.psql_path,
                                {"-t", "-A", "-d", postgres_conninfo_for_database(database), "-v", "ON_ERROR_STOP=1"},
                                CommandInput::text(std::move(text)));
  }
  return result;
}

std::string pg_dump_format(const PostgresJobOptions& options) {
  const std::string& word = options.pg_dump_file_format;
  if (word.empty()) return "Plain";
  if (word != "Plain" && word != "Tar" && word != "Custom") throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "PgDumpFileFormat", word));
  return word;
}

std::string pg_dump_extension(std::string_view format) {
  if (format == "Tar") return ".tar";
  if (format == "Custom") return ".custom";
  return ".sql";
}

std::vector<std::string> PostgreSqlFull::get_optional_params(const std::vector<std::string>& allowed) const {
  const PostgresJobOptions& job = settings_.postgres;
  const std::pair<std::string_view, bool> flags[] = {
      {"--data-only", job.data_only}, {"--schema-only", job.schema_only}, {"--clean", job.clean},
      {"--if-exists", job.is_exists}, {"--create", job.create},           {"--oids", job.oids},
      {"--no-owner", job.no_owner},   {"--no-privileges", job.no_privileges}};
  std::vector<std::string> params;
  for (const auto& [option, on] : flags) {
    if (on && contains(allowed, option)) params.emplace_back(option);
  }
  if (contains(allowed, "--lock-wait-timeout")) {
    const std::string& text = job.lock_wait_timeout;
    params.push_back("--lock-wait-timeout=" + (text.empty() ? std::string("30000") : text));
  }
  if (contains(allowed, "--format")) params.push_back("--format=" + pg_dump_format(job));
  if (job.custom_argument) {
    std::vector<std::string> given = params;
    for (std::string& argument : split_shell_words(*job.custom_argument)) {
      if (argument.rfind("--", 0) == 0 && contains(given, argument.substr(0, argument.find('='))))
        throw Error(app_output("PG_CANNOT_OVERRIDE_ARGUMENT", argument));
      params.push_back(std::move(argument));
    }
  }
  return params;
}

std::string PostgreSqlFull::client_version_key() {
  return psql_version_key(parse_psql_version(client_.run_local({settings_.utils_path.psql_path, "-V"})));
}

void check_pg_dump_file(const std::string& path, std::string_view format) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size == 0) throw Error(app_output("DBMS_DUMP_EMPTY", path));
  std::ifstream in(path, std::ios::binary);
  if (format == "Custom") {
    char magic[5] = {};
    in.read(magic, 5);
    if (!in || std::string_view(magic, 5) != "PGDMP") throw Error(app_output("DBMS_DUMP_TRUNCATED", path));
    return;
  }
  if (format == "Tar") {
    // A whole tar archive is made of 512-byte blocks and ends with two zero blocks.
    if (size < 1536 || size % 512 != 0) throw Error(app_output("DBMS_DUMP_TRUNCATED", path));
    std::string tail(1024, '\1');
    in.seekg(static_cast<std::streamoff>(size) - 1024);
    in.read(tail.data(), 1024);
    if (!in || tail.find_first_not_of('\0') != std::string::npos) throw Error(app_output("DBMS_DUMP_TRUNCATED", path));
    return;
  }
  // pg_dump ends a plain dump with its "dump complete" comment block; only comment dashes, blank
  // lines and a closing psql meta-command may follow it.
  static constexpr std::string_view trailer = "-- PostgreSQL database dump complete";
  const std::streamoff tail = std::min<std::streamoff>(static_cast<std::streamoff>(size), 4096);
  std::string end(static_cast<std::size_t>(tail), '\0');
  in.seekg(static_cast<std::streamoff>(size) - tail);
  in.read(end.data(), tail);
  const std::size_t at = end.rfind(trailer);
  bool whole = at != std::string::npos && (at == 0 || end[at - 1] == '\n');
  if (whole) {
    std::size_t start = at + trailer.size();
    while (whole && start < end.size()) {
      std::size_t stop = end.find('\n', start);
      if (stop == std::string::npos) stop = end.size();
      std::string line = trim_white_space(end.substr(start, stop - start));
      whole = line.empty() || line == "--" || line.rfind("\\unrestrict", 0) == 0;
      start = stop + 1;
    }
  }
  if (!whole) throw Error(app_output("DBMS_DUMP_TRUNCATED", path));
}

std::string PostgreSqlFull::backup_database(const DatabaseEntry& entry, const std::string& folder, const BackupContext&) {
  return log_call(LogContract::Method, "PostgreSqlFull.backup_database", [&] {
    if (entry.backup_name.empty() || entry.backup_name.find('/') != std::string::npos || entry.backup_name == "." ||
        entry.backup_name == "..")
      throw Error(app_output("DBMS_BAD_BACKUP_NAME", entry.backup_name));
    const std::string format = pg_dump_format(settings_.postgres);
    const std::string target = folder + entry.backup_name + pg_dump_extension(format);
    std::vector<std::string> args = get_optional_params(allowed_pg_dump_options(client_version_key()));
    const std::vector<std::string> database = postgres_database_args(entry.database_name);
    args.insert(args.end(), database.begin(), database.end());
    try {
      client_.run(settings_.utils_path.pgdump_path, args, CommandInput::null(), CommandOutput::file(target));
      check_pg_dump_file(target, format);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
      throw;
    }
    return target;
  }, entry.database_name, folder);
}

std::string PostgreSqlFull::restore(const RestoreRequest& request, LocalDB&) {
  return log_call(LogContract::Method, "PostgreSqlFull.restore", [&] {
    const std::string& psql = settings_.utils_path.psql_path;
    const bool plain = request.path_to_backup.ends_with(".sql");
    // A dump made with --create also reconnects to its old database: that line would send the
    // rest of the dump there.
    if (plain && request.new_database_name != request.old_database_name)
      remove_lines_beginning_with(request.path_to_backup, {"CREATE DATABASE", "\\connect"});
    // The dump reaches the tool on standard input through this one descriptor, opened by the agent:
    // a tool running as the postgres user needs no access to the agent's folders, and the bytes
    // checked are the bytes psql reads. A plain dump is checked whole for psql's own commands
    // before anything runs, so a refused dump leaves the databases as they are.
    UniqueFd dump = open_dump_for_reading(request.path_to_backup);
    if (plain) {
      check_psql_dump_for_client_commands(dump.get(), request.path_to_backup);
      if (::lseek(dump.get(), 0, SEEK_SET) != 0)
        throw Error(app_output("FAILED_OPEN_FILE", request.path_to_backup, std::strerror(errno)));
    }
    // Statements go on standard input, never on the command line where every local user sees them.
    auto run_sql = [&](const std::string& sql) {
      client_.run(psql, {"-d", postgres_conninfo_for_database("postgres"), "-v", "ON_ERROR_STOP=1"},
                  CommandInput::text(sql + ";\n"));
    };
    const std::string name = pg_identifier(request.new_database_name);
    run_sql("DROP DATABASE IF EXISTS " + name);
    run_sql("CREATE DATABASE " + name + " OWNER " + pg_identifier(client_.user()));
    if (plain) {
      // ON_ERROR_STOP: a failed COPY ... FROM stdin ends psql, so its data lines are never read as
      // commands.
      return client_.run(psql, {"-d", postgres_conninfo_for_database(request.new_database_name), "-v", "ON_ERROR_STOP=1"},
                         CommandInput::from_descriptor(dump.get()));
    }
    return client_.run(settings_.utils_path.pg_restore_path,
                       {"-d", postgres_conninfo_for_database(request.new_database_name), "-1"},
                       CommandInput::from_descriptor(dump.get()));
  }, request.new_database_name, request.path_to_backup);
}

}  // namespace dorvex
