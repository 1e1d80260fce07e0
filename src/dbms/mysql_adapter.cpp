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

#include "config/agent_settings.h"
#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "core/run_codes.h"
#include "dbms/binlog_files.h"
#include "dbms/mysql_binlog_config.h"
#include "dbms/mysql_config_file.h"
#include "native/mysql_service.h"
#include "util/console_output.h"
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
#include "util/backup_names.h"
#include "util/dates.h"
#include "util/files.h"
#include "util/names.h"
#include "util/strings.h"
#include "util/working_area.h"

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

// The run's moment, which names its backups.
DateTime run_backup_at(const DbmsRunSettings& run) {
  std::optional<DateTime> at = parse_known_date_time(run.backup_at);
  if (!at) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "BackupAt", run.backup_at));
  return *at;
}

// Where the schema checksum's test dump is written: the private area of the agent's working folder.
std::string mysql_work_folder() { return private_area(parse_working_dir(agent_settings().working_directory)); }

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

BinlogLocation MySql::get_binlog_location() {
  std::optional<std::string> folder = get_path_to_logs_lib();
  if (!folder) throw Error(std::string(app_output("MYSQL_BINLOG_FOLDER_NOT_FOUND")));
  std::optional<std::string> index = get_path_to_log_bin_index();
  if (!index) throw Error(std::string(app_output("MYSQL_BINLOG_INDEX_PATH_NOT_FOUND")));
  std::error_code error;
  if (!std::filesystem::is_regular_file(*index, error)) {
    const std::string& host = settings_.connection.host;
    if (host == "localhost" || host == "127.0.0.1") throw Error(app_output("MYSQL_BINLOG_INDEX_MISSING", *index));
    throw Error(app_output("MYSQL_BINLOG_INDEX_MISSING_REMOTE", *index));
  }
  return {*folder, *index};
}

void MySql::handle_user_enter(const std::string& answer, std::ostream& out) {
  log_call(LogContract::Method, "MySql.handle_user_enter", [&] {
    if (to_lower_ascii(trim_white_space(answer)) != "y") return;
    const std::string config = mysql_config_file();
    const std::string text = read_mysql_config_file(config);
    const std::string edited = apply_bin_log_params(text, is_galera() ? MYSQL_BIN_LOG_PARAMS_ON_GALERA() : MYSQL_BIN_LOG_PARAMS());
    std::error_code error;
    if (edited != text || !std::filesystem::exists(config, error)) write_mysql_config_file(config, edited, config + ".old");
    if (restart_mysql_service() != 0) {
      print_color_text(app_output("MYSQL_NOT_RESTARTED"), ConsoleColor::RED, out);
      return;
    }
    if (is_bin_log_enabled() && is_row_format_enabled()) {
      print_color_text(app_output("MYSQL_BINLOG_ADJUSTED"), ConsoleColor::GREEN, out);
    } else {
      print_color_text(app_output("MYSQL_BINLOG_STILL_OFF", config), ConsoleColor::RED, out);
    }
  }, answer);
}

bool MySql::mysqlbinlog_is_support_parameter(const std::string& name) {
  // A local call: mysqlbinlog takes none of the connection options the request builder adds.
  if (!binlog_help_) {
    try {
      binlog_help_ = client_.run_local({"mysqlbinlog", "--help"});
    } catch (const std::exception& error) {
      log_error(error, "MySql.mysqlbinlog_is_support_parameter");
      binlog_help_ = "";
    }
  }
  return binlog_help_->find(name) != std::string::npos;
}

std::string MySql::get_current_backup_type(const std::string& database, const std::string& backup_type,
                                           LocalDB& local_db) {
  if (backup_type != INC_BACKUP_CONST) return backup_type;
  const std::int64_t job_id = settings_.run.job_id;
  if (std::optional<std::int64_t> last_type = local_db.get_last_backup_type_for_job_id(job_id)) {
    std::optional<Row> result = local_db.get_object_backup_result(database, job_id, *last_type);
    if (result && result->flag("IsSuccess")) return backup_type;
  }
  return std::string(FULL_BACKUP_CONST);
}

bool MySql::schema_has_changed(const std::string& database, LocalDB& local_db) {
  const std::int64_t job_id = settings_.run.job_id;
  const std::string checksum = calculate_and_return_checksum_for_file(database, std::to_string(job_id), mysql_work_folder());
  const std::optional<std::string> stored = local_db.get_checksum_for_dump_file(database, job_id);
  const bool changed = checksum.empty() || !stored || *stored != checksum;
  if (changed && !checksum.empty()) local_db.save_checksum_for_dump_file(checksum, database, job_id);
  return changed;
}

BackupDecision MySql::get_name_and_type_for_backup(const std::string& database, const std::string& backup_type,
                                                   const std::string& backup_name, LocalDB& local_db) {
  return log_call(LogContract::Method, "MySql.get_name_and_type_for_backup", [&] {
    using namespace backup_log_raise;
    const std::string full(FULL_BACKUP_CONST);
    if (backup_type != INC_BACKUP_CONST)
      return BackupDecision{backup_type, backup_name, "", {{"DatabaseName", database}, {"CurrentBackupType", backup_type}}};
    if (!is_bin_log_enabled())
      throw Error(app_output("MYSQL_BINLOG_DISABLED", settings_.connection.connection_id, agent_command_for_user()));
    const DbmsRunSettings& run = settings_.run;
    const DateTime at = run_backup_at(run);
    // To the second: two incremental runs in one minute must not give their archives one name, or
    // the second would replace the first at the destination and break the chain.
    const std::string inc_name = settings_.connection.connection_name + format_date_time(at, "%Y%m%d%H%M%S") + "inc";
    const std::string full_name = get_backup_file_name(run.file_name_format, database, at, full);
    auto changed = [&](std::string_view raise, const std::string& reason) {
      std::vector<std::pair<std::string, std::string>> data{{"DatabaseName", database}, {"CurrentBackupType", backup_type}};
      if (!reason.empty()) data.emplace_back("Reason", reason);
      return BackupDecision{full, full_name, std::string(raise), data};
    };
    if (schema_has_changed(database, local_db)) return changed(MYSQL_DATA_SCHEMA_HAS_CHANGED, "");
    const std::optional<std::string> index = get_path_to_log_bin_index();
    if (!index || local_db.get_last_backuped_binlog(*index, run.job_id).empty())
      return changed(BACKUP_TYPE_CHANGED, std::string(app_output("MYSQL_NO_PREVIOUS_BACKUP_INFO")));
    const std::optional<Row> job_newest = local_db.get_last_backup_object(run.job_id);
    const std::optional<Row> database_newest = local_db.get_last_backup_object(run.job_id, database);
    if (!job_newest || !database_newest || job_newest->integer("BackupId") != database_newest->integer("BackupId"))
      return changed(BACKUP_TYPE_CHANGED, std::string(app_output("MYSQL_NO_PREVIOUS_BINLOG_INFO")));
    if (!database_newest->flag("IsSuccess"))
      return changed(BACKUP_TYPE_CHANGED, std::string(app_output("MYSQL_PREVIOUS_BACKUP_FAILED")));
    return BackupDecision{backup_type, inc_name, "", {}};
  }, database, backup_type);
}

SchemaCheck MySql::check_if_mysql_schema_has_changed(const DatabaseEntry& entry, const std::string& folder,
                                                     LocalDB& local_db) {
  return log_call(LogContract::Method, "MySql.check_if_mysql_schema_has_changed", [&] {
    if (!schema_has_changed(entry.database_name, local_db))
      return SchemaCheck{entry.backup_name, entry.current_backup_type, false};
    remove_path(backup_path_in_folder(folder, entry.backup_name + entry.backup_extension));
    const DbmsRunSettings& run = settings_.run;
    const std::string full(FULL_BACKUP_CONST);
    return SchemaCheck{get_backup_file_name(run.file_name_format, entry.database_name, run_backup_at(run), full), full, true};
  }, entry.database_name, folder);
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

std::string backup_path_in_folder(const std::string& folder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..")
    throw Error(app_output("DBMS_BAD_BACKUP_NAME", name));
  return folder + name;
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

std::string MySqlFull::dump(const DatabaseEntry& entry, const std::string& folder, LocalDB& local_db) {
  const std::string extension = entry.backup_extension.empty() ? ".sql" : entry.backup_extension;
  const std::string target = backup_path_in_folder(folder, entry.backup_name + extension);
  std::vector<std::string> options = mysqldump_job_options(settings_.mysql);
  // A full dump that starts a chain of incremental backups needs a binary log in ROW format; with
  // the binary log off it is a plain full dump (the incremental runs report the missing log). The
  // dump starts a new binary log and notes in a comment which one (the first an incremental
  // restore replays); the log current before it is recorded as the chain's last copied one.
  std::optional<BinlogLocation> chain;
  std::string last_binlog;
  if (entry.is_inc_backup_enabled && is_bin_log_enabled()) {
    check_incremental_readiness();
    chain = get_binlog_location();
    last_binlog = last_binlog_in_index(chain->index_path).value_or("");
    if (last_binlog.empty()) throw Error(std::string(app_output("MYSQL_LAST_BINLOG_NAME_NOT_FOUND")));
    options.push_back("--flush-logs");
    options.push_back(mysqldump_is_support_parameter("source-data") ? "--source-data=2" : "--master-data=2");
  }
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
  if (chain) record_chain_start(local_db, chain->index_path, last_binlog);
  return target;
}

void MySqlFull::record_chain_start(LocalDB& local_db, const std::string& index_path, const std::string& last_binlog) {
  const DbmsRunSettings& run = settings_.run;
  // Several databases of one run share the chain: the first full dump of the run records it.
  for (const Row& row : local_db.get_last_backuped_binlog(index_path, run.job_id)) {
    if (row.integer("BackupId") == run.backup_id) {
      log_data("Binlog already saved. BackupId: " + std::to_string(run.backup_id) +
               " JobId: " + std::to_string(run.job_id) + " Path: " + index_path);
      return;
    }
  }
  local_db.save_backuped_binlog(index_path, run.job_id, last_binlog, run.backup_id);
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

std::string MySqlFull::backup_database(const DatabaseEntry& entry, const std::string& folder,
                                       const BackupContext& context) {
  return log_call(LogContract::Method, "MySqlFull.backup_database", [&] {
    try {
      return dump(entry, folder, context.local_db);
    } catch (const MySQLDumpError&) {
      throw;
    } catch (const std::exception& error) {
      throw MySQLDumpError(error.what());
    }
  }, entry.database_name, folder);
}

BinlogChainReset::~BinlogChainReset() {
  log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "MySql.reset_binlog_chains", [&] {
    if (std::optional<std::string> index = mysql_.get_path_to_log_bin_index()) local_db_.reset_backuped_binlog(*index);
  });
}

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
