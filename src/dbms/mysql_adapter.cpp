#include "dbms/mysql_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "dbms/connection_xml.h"
#include "dbms/client_command_check.h"
#include "dbms/create_table_filter.h"
#include "dbms/dump_file_edits.h"
#include "dbms/dump_io.h"
#include "dbms/mysql_dump_options.h"
#include "dbms/script_deadline.h"
#include "dbms/sql_quoting.h"
#include "log/log.h"
#include "native/db_commands.h"
#include "platform/child_process.h"
#include "store/local_db.h"
#include "util/deadline.h"
#include "util/container.h"
#include "util/digests.h"
#include "util/host_info.h"
#include "util/strings.h"

namespace dorvex {

namespace {

constexpr std::string_view MYSQL_DEFAULT_PORT = "3306";
// Bounds the connect phase of every client call, so an unreachable host fails instead of hanging.
constexpr std::string_view CONNECT_TIMEOUT_OPTION = "--connect-timeout=20";

bool word_is(const std::optional<std::string>& value, std::string_view word) {
  return value && to_lower_ascii(trim_white_space(*value)) == word;
}

// My_SQLHeaderComment as the comment lines put at the top of a dump: split at each two-character
// sequence backslash-n, each piece trimmed.
std::vector<std::string> header_comment_lines(const std::string& header) {
  std::vector<std::string> lines;
  if (header.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = header.find("\\n", start);
    std::string piece = trim_white_space(header.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // A line break inside a piece would end the comment and turn the rest into SQL.
    std::replace(piece.begin(), piece.end(), '\n', ' ');
    std::replace(piece.begin(), piece.end(), '\r', ' ');
    lines.push_back("-- " + piece);
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

// How the user runs the agent's own commands on this machine (inside a container: from the host).
std::string agent_command_for_user() {
  return is_app_run_in_docker_container() ? "docker exec " + get_host_name() + " dorvex" : "sudo dorvex";
}

}  // namespace

MySql::MySql(DbmsSettings settings, ProcessRunner& runner)
    : settings_(std::move(settings)),
      client_(settings_.connection, DbClientKind::MySql, std::string(MYSQL_DEFAULT_PORT), runner) {}

std::vector<std::string> MySql::system_databases() const {
  return {"mysql", "information_schema", "performance_schema", "phpmyadmin", "sys"};
}

std::string MySql::client_path() const { return settings_.utils_path.mysql_path; }
std::string MySql::dump_path() const { return settings_.utils_path.mysqldump_path; }

std::vector<std::string> MySql::get_databases_names() {
  return log_call(LogContract::Method, "MySql.get_databases_names", [&] {
    // Hex keeps every name intact: the client escapes tabs, line breaks and backslashes in its
    // batch output, and a raw output could not tell a line break inside a name from the next row.
    const std::string output = client_.run(
        client_path(), {std::string(CONNECT_TIMEOUT_OPTION), "--batch", "--skip-column-names", "-e",
                        "SELECT HEX(SCHEMA_NAME) FROM information_schema.SCHEMATA ORDER BY SCHEMA_NAME"});
    std::vector<std::string> names;
    for (const std::string& line : split_lines(output)) {
      if (line.empty()) continue;
      std::optional<std::string> name = hex_decode(trim_white_space(line));
      if (!name) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "mysql", line));
      names.push_back(std::move(*name));
    }
    return names;
  });
}

std::string MySql::get_connection_settings_as_xml() const {
  const DbmsConnectionSettings& c = settings_.connection;
  return xml_empty_element("MySqlConnectionInfo", {{"SqlServerHost", c.host},
                                                   {"MySqlPort", c.port},
                                                   {"UserName", c.user.empty() ? "root" : c.user},
                                                   {"Password", c.password},
                                                   {"UseSsh", c.use_ssh ? "True" : "False"},
                                                   {"SshHostname", c.ssh_host},
                                                   {"SshPort", c.ssh_port},
                                                   {"SshMappedPort", c.ssh_local_mapped_port},
                                                   {"SshUserName", c.ssh_user},
                                                   {"SshPassword", c.ssh_password},
                                                   {"Timeout", "30"}});
}

std::string MySql::script_text(const std::vector<std::string>& lines) const {
  std::string text;
  const DbmsRunSettings& run = settings_.run;
  if (run.count_job_errors) text += "SET @DORVEX_JOB_SUCCESS = " + std::string(*run.count_job_errors > 0 ? "0" : "1") + ";";
  if (run.backup_type) text += "SET @DORVEX_BACKUP_TYPE = " + mysql_string(*run.backup_type) + ";";
  if (run.object_name) text += "SET @DORVEX_DATABASE_NAME = " + mysql_string(*run.object_name) + ";";
  for (const std::string& line : lines)
    if (!trim_white_space(line).empty()) text += line;
  return text + ";";
}

std::string MySql::handle_scripts(const std::vector<std::string>& lines, int timeout_seconds) {
  const std::string text = script_text(lines);
  ScriptDeadline deadline(timeout_seconds);
  // On standard input: a command line can be read by every local user.
  return client_.run(client_path(), {std::string(CONNECT_TIMEOUT_OPTION)}, CommandInput::text(text));
}

std::optional<std::string> MySql::get_variable_value(const std::string& name) {
  const std::string output = client_.run(client_path(), {std::string(CONNECT_TIMEOUT_OPTION), "--silent", "--batch",
                                                          "-e", "SHOW VARIABLES LIKE " + mysql_string(name)});
  for (const std::string& line : split_lines(output)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    return trim_white_space(line.substr(tab + 1));
  }
  return std::nullopt;
}

bool MySql::is_bin_log_enabled() { return word_is(get_variable_value("log_bin"), "on"); }
bool MySql::is_row_format_enabled() { return word_is(get_variable_value("binlog_format"), "row"); }
bool MySql::is_galera() { return word_is(get_variable_value("wsrep_on"), "on"); }

const std::string& MySql::client_help() {
  if (!client_help_) client_help_ = client_.run_local({client_path(), "--help"});
  return *client_help_;
}

bool MySql::is_maria_db() { return to_lower_ascii(client_help()).find("maria") != std::string::npos; }

bool MySql::client_has_sandbox() { return client_help().find("--sandbox") != std::string::npos; }

bool MySql::mysqldump_is_support_parameter(const std::string& name) {
  if (!dump_help_) dump_help_ = client_.run_local({dump_path(), "--help"});
  return dump_help_->find(name) != std::string::npos;
}

std::optional<std::string> MySql::get_path_to_log_bin_index() {
  const std::string& configured = settings_.utils_path.mysql_binlog_index_path;
  if (!configured.empty()) return configured;
  std::optional<std::string> value = get_variable_value("log_bin_index");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

void MySql::check_incremental_readiness() {
  const std::string& connection_id = settings_.connection.connection_id;
  if (!is_bin_log_enabled()) throw Error(app_output("MYSQL_BINLOG_DISABLED", connection_id, agent_command_for_user()));
  if (!is_row_format_enabled())
    throw Error(app_output("MYSQL_BINLOG_NOT_ROW", connection_id, agent_command_for_user()));
  if (is_galera() && !word_is(get_variable_value("log_slave_updates"), "on"))
    throw Error(std::string(app_output("MYSQL_GALERA_NO_SLAVE_UPDATES")));
}

std::optional<std::string> MySql::get_path_to_logs_lib() {
  const std::string& configured = settings_.utils_path.mysql_binlog_base_path;
  if (!configured.empty()) return configured;
  std::optional<std::string> base = get_variable_value("log_bin_basename");
  if (!base || base->empty()) return std::nullopt;
  std::string folder = std::filesystem::path(*base).parent_path().string();
  if (folder.empty()) return std::nullopt;
  return folder + "/";
}

std::string MySql::calculate_and_return_checksum_for_file(const std::string& database, const std::string& job_id,
                                                          const std::string& work_folder) {
  return log_call(LogContract::Method, "MySql.calculate_and_return_checksum_for_file", [&] {
    // The file name is built from the database name: keep it one plain file inside the folder.
    std::string safe_name = database;
    for (char& c : safe_name)
      if (c == '/' || c == '\0') c = '_';
    if (safe_name == "." || safe_name == "..") safe_name = "_";
    std::filesystem::create_directories(work_folder);
    const std::string path = (std::filesystem::path(work_folder) / ("dump_" + safe_name + "_" + job_id + ".sql")).string();
    std::vector<std::string> args = mysql_schema_checksum_options(settings_.mysql);
    args.insert(args.end(), {"--databases", "--", database});
    std::string checksum;
    try {
      client_.run(dump_path(), args, CommandInput::null(), CommandOutput::file(path));
      remove_auto_increment_from_dump(path);
      checksum = get_checksum_for_file(path).value_or("");
    } catch (...) {
      std::filesystem::remove(path);
      throw;
    }
    std::filesystem::remove(path);
    return checksum;
  }, database, job_id);
}

void check_mysqldump_file(const std::string& path, bool comments_expected, std::size_t written_before) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size <= written_before) throw Error(app_output("DBMS_DUMP_EMPTY", path));
  if (!comments_expected) return;
  if (last_line_of_file(path).rfind("-- Dump completed", 0) != 0) throw Error(app_output("DBMS_DUMP_TRUNCATED", path));
}

static bool user_switched_comments_off(const std::vector<std::string>& options) {
  bool off = false;
  for (const std::string& option : options) {
    if (option == "--skip-comments" || option == "--compact" || option == "--comments=0" ||
        option == "--comments=FALSE" || option == "--comments=false")
      off = true;
    if (option == "--comments" || option == "--comments=1") off = false;
  }
  return off;
}

std::string MySqlFull::dump(const DatabaseEntry& entry, const std::string& folder) {
  // A full dump that starts a chain of incremental backups needs a binary log in ROW format; with
  // the binary log off it is a plain full dump (the incremental runs report the missing log).
  if (entry.is_inc_backup_enabled && is_bin_log_enabled()) {
    check_incremental_readiness();
    throw Error(app_output("NOT_AVAILABLE_YET", "A full MySQL dump that starts a chain of incremental backups"));
  }
  const std::string extension = entry.backup_extension.empty() ? ".sql" : entry.backup_extension;
  if (entry.backup_name.empty() || entry.backup_name.find('/') != std::string::npos || entry.backup_name == "." ||
      entry.backup_name == "..")
    throw Error(app_output("DBMS_BAD_BACKUP_NAME", entry.backup_name));
  const std::string target = folder + entry.backup_name + extension;
  std::vector<std::string> options = mysqldump_job_options(settings_.mysql);
  const std::vector<std::string> header = header_comment_lines(settings_.mysql.my_sql_header_comment);
  const bool filtered = settings_.mysql.my_sql_if_not_exists;
  // A failed run may leave a partial file; it must never be taken for a backup.
  try {
    if (filtered) {
      dump_through_create_table_filter(options, entry.database_name, target, header);
    } else {
      client_.run(dump_path(), mysqldump_database_args(entry.database_name, target, options));
    }
    std::size_t header_bytes = 0;
    for (const std::string& line : header) header_bytes += line.size() + 1;
    check_mysqldump_file(target, !user_switched_comments_off(options), filtered ? header_bytes : 0);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    throw;
  }
  // Without the filter, the header comment costs one more pass over the file.
  if (!header.empty() && !filtered) add_lines_to_beginning_of_file(target, header);
  return target;
}

void MySqlFull::dump_through_create_table_filter(const std::vector<std::string>& options, const std::string& database,
                                                 const std::string& target, const std::vector<std::string>& header) {
  // The CREATE TABLE edit is made while the dump is written: mysqldump's output goes through a
  // pipe to a forked filter process that writes the file, on the other core, instead of a second
  // pass over a file of many gigabytes after the dump.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // A larger pipe lets both sides move a megabyte per system call instead of 64 KiB (best effort:
  // the default size only costs more switches).
  ::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20);
  ChildProcess filter = run_additional_process([&] {
    write_end.reset();
    copy_through_create_table_filter(read_end.get(), target, header);
  });
  read_end.reset();
  std::exception_ptr failure;
  try {
    client_.run(dump_path(), mysqldump_database_args(database, "", options), CommandInput::null(),
                CommandOutput::to_descriptor(write_end.get()));
  } catch (...) {
    failure = std::current_exception();
  }
  write_end.reset();  // the filter sees the end of the dump
  const int filter_status = filter.wait();
  if (failure) std::rethrow_exception(failure);
  if (filter_status != 0) throw Error(app_output("DBMS_DUMP_FILTER_FAILED", target));
}

std::string MySqlFull::backup_database(const DatabaseEntry& entry, const std::string& folder) {
  return log_call(LogContract::Method, "MySqlFull.backup_database", [&] {
    try {
      return dump(entry, folder);
    } catch (const MySQLDumpError&) {
      throw;
    } catch (const std::exception& error) {
      throw MySQLDumpError(error.what());
    }
  }, entry.database_name, folder);
}

// After any restore, successful or not, the server's binary log no longer continues the chains
// recorded for it: forget them, so every job's next incremental backup starts with a full one.
class BinlogChainReset {
 public:
  BinlogChainReset(MySql& mysql, LocalDB& local_db) : mysql_(mysql), local_db_(local_db) {}
  ~BinlogChainReset() {
    log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "MySqlFull.reset_binlog_chains", [&] {
      if (std::optional<std::string> index = mysql_.get_path_to_log_bin_index()) local_db_.reset_backuped_binlog(*index);
    });
  }
  BinlogChainReset(const BinlogChainReset&) = delete;
  BinlogChainReset& operator=(const BinlogChainReset&) = delete;

 private:
  MySql& mysql_;
  LocalDB& local_db_;
};

std::string MySqlFull::restore(const RestoreRequest& request, LocalDB& local_db) {
  return log_call(LogContract::Method, "MySqlFull.restore", [&] {
    BinlogChainReset reset(*this, local_db);
    // A client with --sandbox refuses its shell and file commands itself; with any other client
    // the agent refuses a dump that holds one, before anything runs (and again while streaming).
    const bool sandbox = client_has_sandbox();
    if (!sandbox) {
      UniqueFd dump = open_dump_for_reading(request.path_to_backup);
      check_mysql_dump_for_client_commands(dump.get(), request.path_to_backup);
    }
    // Statements go on standard input, never on the command line where every local user sees them.
    auto run_sql = [&](const std::string& sql) { return client_.run(client_path(), {}, CommandInput::text(sql)); };
    const std::string foreign_keys_off = "/*!40101 SET FOREIGN_KEY_CHECKS=0 */;";
    std::string disable_log;
    RestoreStreamEdits edits;
    if (!is_galera()) {
      const std::string probe = "/*!40101 SET SESSION SQL_LOG_BIN=0 */;";
      if (client_.run_unchecked(client_path(), {}, CommandInput::text(probe)).success()) {
        disable_log = probe;
      } else {
        edits.drop_binlog_statements = true;
      }
    }
    if (request.new_database_name != request.old_database_name) {
      // A name may hold a line break: its statements then span lines and are removed whole, or
      // the data would silently land in the old database.
      const std::string old_name = mysql_identifier(request.old_database_name);
      edits.statements = {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ " + old_name, "CREATE DATABASE " + old_name,
                          "CREATE DATABASE", "USE " + old_name + ";"};
    }
    const std::string name = mysql_identifier(request.new_database_name);
    run_sql(foreign_keys_off + disable_log + "DROP DATABASE IF EXISTS " + name + ";");
    run_sql(disable_log + "CREATE DATABASE " + name + ";");
    edits.first_lines = {foreign_keys_off + disable_log};
    edits.refuse_client_commands = !sandbox;
    std::vector<std::string> options{"--database=" + request.new_database_name, "--local-infile=0"};
    if (sandbox) options.push_back("--sandbox");
    return restore_through_edit_filter(request, options, edits);
  }, request.new_database_name, request.path_to_backup);
}

std::string MySqlFull::restore_through_edit_filter(const RestoreRequest& request, const std::vector<std::string>& options,
                                                   const RestoreStreamEdits& edits) {
  // The edits are made while the client reads the dump: a forked filter writes the edited dump
  // into a pipe that is the client's standard input, on the other core, instead of rewriting a
  // file of many gigabytes before the client may start. The pipe has no name, so nothing in a
  // folder can be put in its place; the client needs no access to the restore folder.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  ::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20);  // best effort: fewer switches
  // Dropped before wait() (the client failed to start or its run raised), the handle ends the
  // filter, which may still be writing.
  ChildProcess filter = run_additional_process([&] {
    read_end.reset();
    stream_dump_for_restore(request.path_to_backup, write_end.get(), edits);
  });
  write_end.reset();  // the client sees the end of the dump when the filter closes its end
  std::string output;
  try {
    output = client_.run(client_path(), options, CommandInput::from_descriptor(read_end.get()));
  } catch (...) {
    read_end.reset();  // a filter still writing gets EPIPE instead of waiting
    throw;
  }
  read_end.reset();
  if (filter.wait() != 0) throw Error(app_output("DBMS_DUMP_FILTER_FAILED", request.path_to_backup));
  return output;
}

}  // namespace dorvex
