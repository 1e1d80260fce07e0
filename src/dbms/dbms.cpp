#include "dbms/dbms.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/server_kinds.h"
#include "core/units_and_limits.h"
#include "core/errors.h"
#include "dbms/mysql_adapter.h"
#include "dbms/mysql_inc.h"
#include "dbms/postgres_adapter.h"
#include "dbms/script_deadline.h"
#include "dbms/xtrabackup_adapter.h"
#include "log/log.h"
#include "native/native_command.h"
#include "util/backup_names.h"
#include "util/dates.h"
#include "util/dbms_types.h"
#include "util/deadline.h"
#include "util/strings.h"
#include "util/names.h"
#include "util/working_area.h"
#include "config/agent_settings.h"

namespace dorvex {

namespace {

struct ClassRow {
  std::string_view server_types;  // " a b " list
  std::string_view general, full, diff, log, inc;
};

constexpr ClassRow CLASS_TABLE[] = {
    {" mysql mariadb ", "MySql", "MySqlFull", "", "", "MySqlInc"},
    {" postgresql postgres ", "PostgreSql", "PostgreSqlFull", "", "", ""},
    {" mssql ", "MsSqlServer", "MsSqlServerFull", "MsSqlServerDiff", "MsSqlServerLog", ""},
    {" xtrabackup ", "MySql", "XtrabackupFull", "", "", "XtrabackupInc"},
    {" mongo mongodb ", "MongoMain", "MongoDbFull", "", "", ""},
    {" azure ", "AzureMain", "AzureFull", "", "", ""},
};

// A shell single-quoted word: ' becomes '\''.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string DBMS::backup_type() const { return settings_.run.backup_type.value_or(""); }

DBMS::DBMS(DbmsSettings settings, ProcessRunner& runner) : settings_(std::move(settings)), runner_(runner) {}

std::string DBMS::get_db_class(const std::string& backup_type) const {
  const std::string& server_type = settings_.connection.server_type;
  if (server_type.empty() || !find_dbms_kind(server_type)) {
    std::string possible;
    for (std::string_view type : AVAILABLE_SERVER_TYPES) possible += (possible.empty() ? "" : ", ") + std::string(type);
    throw Error(app_output("WRONG_DBMS_TYPE", server_type, possible));
  }
  for (const ClassRow& row : CLASS_TABLE) {
    if (row.server_types.find(" " + server_type + " ") == std::string_view::npos) continue;
    std::string_view name = backup_type.empty()               ? row.general
                            : backup_type == FULL_BACKUP_CONST ? row.full
                            : backup_type == DIFF_BACKUP_CONST ? row.diff
                            : backup_type == LOG_BACKUP_CONST  ? row.log
                            : backup_type == INC_BACKUP_CONST  ? row.inc
                                                               : std::string_view();
    if (name.empty()) throw Error(app_output("DBMS_NO_BACKUP_TYPE_CLASS", server_type, backup_type));
    return std::string(name);
  }
  throw Error(app_output("WRONG_DBMS_TYPE", server_type, ""));
}

std::unique_ptr<DbmsAdapter> DBMS::get_db_server_class_instance(const std::string& backup_type) const {
  const std::string name = get_db_class(backup_type);
  if (name == "MySql") return std::make_unique<MySql>(settings_, runner_);
  if (name == "MySqlFull") return std::make_unique<MySqlFull>(settings_, runner_);
  if (name == "MySqlInc") return std::make_unique<MySqlInc>(settings_, runner_);
  if (name == "PostgreSql") return std::make_unique<PostgreSql>(settings_, runner_);
  if (name == "PostgreSqlFull") return std::make_unique<PostgreSqlFull>(settings_, runner_);
  if (name == "XtrabackupFull") return std::make_unique<XtrabackupFull>(settings_, runner_);
  if (name == "XtrabackupInc") return std::make_unique<XtrabackupInc>(settings_, runner_);
  throw Error(app_output("NOT_AVAILABLE_YET", "The DBMS adapter " + name));
}

std::vector<std::string> DBMS::get_databases_names() const { return get_db_server_class_instance()->get_databases_names(); }

std::vector<std::string> DBMS::get_non_system_databases() const {
  return get_db_server_class_instance()->get_non_system_databases();
}

DbConnectionTest DBMS::test_db_connection() const {
  try {
    ConnectionTest test = get_db_server_class_instance()->test_db_connection();
    return {test.connection, test.connection_error};
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
}

std::vector<std::string> DBMS::shell_script_lines(const std::vector<std::string>& script) const {
  std::vector<std::string> lines;
  const std::optional<std::int64_t>& errors = settings_.run.count_job_errors;
  if (errors && settings_.run.backup_type) {
    lines.push_back("DORVEX_BACKUP_TYPE=" + shell_quoted(*settings_.run.backup_type));
    lines.push_back("DORVEX_JOB_SUCCESS=" + std::string(*errors > 0 ? "0" : "1"));
  }
  lines.insert(lines.end(), script.begin(), script.end());
  return lines;
}

std::string DBMS::handle_scripts(const std::vector<std::string>& lines, int timeout_seconds, bool is_sql) const {
  return log_call(LogContract::Method, "DBMS.handle_scripts", [&] {
    try {
      if (is_sql) return get_db_server_class_instance()->handle_scripts(lines, timeout_seconds);
      ScriptDeadline deadline(timeout_seconds);
      NativeCommand native(runner_);
      // The script waits in a folder only root may enter, inside the private area of the agent's
      // own working folder, from its writing until bash has run it.
      return native.run_linux_script_as_file(shell_script_lines(lines),
                                             private_area(parse_working_dir(agent_settings().working_directory)));
    } catch (const std::exception& error) {
      throw Error(app_output("FAILED_RUN_JOB_SCRIPT", error.what()));
    }
  }, timeout_seconds, is_sql);
}

std::vector<JobScript> DBMS::job_scripts() const { return settings_.run.job_scripts; }

std::vector<std::string> DBMS::run_scripts(bool before, ScriptRunObserver* observer) const {
  std::vector<std::string> outputs;
  for (const JobScript& script : job_scripts()) {
    if (script.is_before_backup != before) continue;
    if (observer) observer->script_started(before, script.is_sql_script ? "SQL" : "cmd");
    outputs.push_back(handle_scripts(script.script, script.timeout_seconds, script.is_sql_script));
    if (observer) observer->script_finished(script.is_sql_script, outputs.back());
  }
  return outputs;
}

std::vector<std::string> DBMS::run_scripts_before_backup(ScriptRunObserver* observer) const {
  return run_scripts(true, observer);
}
std::vector<std::string> DBMS::run_scripts_after_backup(ScriptRunObserver* observer) const {
  return run_scripts(false, observer);
}

std::string DBMS::backup(const DatabaseEntry& entry, const std::string& folder, const BackupContext& context) const {
  std::string type = entry.current_backup_type.empty() ? backup_type() : entry.current_backup_type;
  return get_db_server_class_instance(type)->backup_database(entry, folder, context);
}

std::string DBMS::restore_backup(const RestoreRequest& request, LocalDB& local_db) const {
  return get_db_server_class_instance(backup_type())->restore(request, local_db);
}

std::string DBMS::calculate_and_return_checksum_for_file(const std::string& database, const std::string& job_id,
                                                         const std::string& work_folder) const {
  std::unique_ptr<DbmsAdapter> adapter = get_db_server_class_instance(settings_.run.job_backup_type);
  auto* mysql = dynamic_cast<MySql*>(adapter.get());
  if (!mysql) throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", adapter->class_name(), "calculate_and_return_checksum_for_file"));
  return mysql->calculate_and_return_checksum_for_file(database, job_id, work_folder);
}

SchemaCheck DBMS::check_if_mysql_schema_has_changed(const DatabaseEntry& entry, const std::string& folder,
                                                          LocalDB& local_db) const {
  std::unique_ptr<DbmsAdapter> adapter = get_db_server_class_instance(settings_.run.job_backup_type);
  auto* mysql = dynamic_cast<MySql*>(adapter.get());
  if (!mysql) throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", adapter->class_name(), "check_if_mysql_schema_has_changed"));
  return mysql->check_if_mysql_schema_has_changed(entry, folder, local_db);
}

BackupDecision DBMS::get_backup_settings(const std::string& database, const std::string& job_backup_type,
                                         LocalDB& local_db) const {
  return log_call(LogContract::Method, "DBMS.get_backup_settings", [&] {
    std::unique_ptr<DbmsAdapter> adapter = get_db_server_class_instance(job_backup_type);
    const std::string current = adapter->get_current_backup_type(database, job_backup_type, local_db);
    const std::string& backup_at = settings_.run.backup_at;
    std::optional<DateTime> at = parse_known_date_time(backup_at);
    if (!at) throw Error(app_output("DBMS_UNEXPECTED_OUTPUT", "BackupAt", backup_at));
    const std::string name = get_backup_file_name(settings_.run.file_name_format, database, *at, current);
    const std::int64_t job_id = settings_.run.job_id;
    // A stored full result counts even when it failed: only its absence makes this the first one.
    const bool first = !local_db.get_object_backup_result(database, job_id, backup_type_code(FULL_BACKUP_CONST));
    std::vector<std::pair<std::string, std::string>> data{
        {"DatabaseName", database}, {"CurrentBackupType", current}, {"JobBackupType", job_backup_type}};
    if (current == FULL_BACKUP_CONST && first)
      return BackupDecision{current, name, std::string(backup_log_raise::FULL_AND_FIRST_BACKUP), data};
    if (current != job_backup_type)
      return BackupDecision{current, name, std::string(backup_log_raise::PREVIOUS_BACKUP_HAS_FAILED), data};
    return adapter->get_name_and_type_for_backup(database, job_backup_type, name, local_db);
  }, database, job_backup_type);
}

std::string DBMS::get_dbms_settings_as_xml() const {
  return get_db_server_class_instance()->get_connection_settings_as_xml();
}

}  // namespace dorvex
