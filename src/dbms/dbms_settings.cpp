#include "dbms/dbms_settings.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/units_and_limits.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "util/cipher.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

bool flag(const json& record, std::string_view key, bool fallback) {
  return trimmed_boolean_ish(record, key).value_or(fallback);
}

DbmsConnectionSettings read_connection(const json& record) {
  DbmsConnectionSettings c;
  c.server_type = lenient_text(record, "ServerType");
  c.connection_id = lenient_text(record, "ConnectionId");
  c.connection_name = lenient_text(record, "ConnectionName");
  c.host = lenient_text(record, "Host");
  c.port = lenient_text(record, "Port");
  c.user = lenient_text(record, "User");
  c.password = lenient_text(record, "Password");
  c.database = lenient_text(record, "Database");
  c.use_ssh = flag(record, "UseSsh", false);
  c.ssh_host = lenient_text(record, "SshHost");
  c.ssh_port = lenient_text(record, "SshPort");
  c.ssh_port_number = number_or_numeric_text(record, "SshPort");
  c.ssh_local_mapped_port = lenient_text(record, "SshLocalMappedPort");
  c.ssh_local_mapped_port_number = number_or_numeric_text(record, "SshLocalMappedPort");
  c.ssh_user = lenient_text(record, "SshUser");
  c.ssh_password = lenient_text(record, "SshPassword");
  return c;
}

DbmsUtilityPaths read_utility_paths(const json& record) {
  DbmsUtilityPaths paths;
  const std::string text = lenient_text(record, "UtilsPath");
  if (text.empty()) return paths;
  const json given = json::parse(text, nullptr, false);
  if (!given.is_object()) return paths;
  auto take = [&](std::string_view key, std::string& path) {
    std::optional<std::string> value = text_value(given, key);
    if (value && !trim_white_space(*value).empty()) path = trim_white_space(*value);
  };
  take("mysql-path", paths.mysql_path);
  take("mysqldump-path", paths.mysqldump_path);
  take("mysql-binlog-index-path", paths.mysql_binlog_index_path);
  take("mysql-binlog-base-path", paths.mysql_binlog_base_path);
  take("psql-path", paths.psql_path);
  take("pgdump-path", paths.pgdump_path);
  take("pg_restore-path", paths.pg_restore_path);
  take("xtrabackup-path", paths.xtrabackup_path);
  take("mysql-lib", paths.mysql_lib);
  return paths;
}

MySqlJobOptions read_mysql_options(const json& record) {
  MySqlJobOptions o;
  auto set = [&](std::string_view key, bool& field) { field = flag(record, key, field); };
  set("My_SqlUseTransaction", o.my_sql_use_transaction);
  set("My_LockTables", o.my_lock_tables);
  o.my_sql_compatibility = lenient_text(record, "My_SQLCompatibility");
  o.my_sql_column_statistics = trimmed_boolean_ish(record, "My_SqlColumnStatistics");
  set("My_SQLIncludeComments", o.my_sql_include_comments);
  set("My_SqlDropTable", o.my_sql_drop_table);
  set("My_SqlBackQuotes", o.my_sql_back_quotes);
  set("My_SqlProcedureFunction", o.my_sql_procedure_function);
  set("My_Events", o.my_events);
  set("My_NoCreateDatabaseStatement", o.my_no_create_database_statement);
  set("My_SqlColumns", o.my_sql_columns);
  set("My_SqlExtended", o.my_sql_extended);
  if (std::string packet = lenient_text(record, "My_MaxAllowedPacket"); !packet.empty())
    o.my_max_allowed_packet = std::move(packet);
  set("My_SqlIgnore", o.my_sql_ignore);
  set("My_SqlHexForBlob", o.my_sql_hex_for_blob);
  set("My_SqlType", o.my_sql_type);
  set("My_SqlData", o.my_sql_data);
  set("My_SqlStructure", o.my_sql_structure);
  o.my_extra_command_line_parameters = lenient_text(record, "My_ExtraCommandLineParameters");
  o.my_sql_header_comment = lenient_text(record, "My_SQLHeaderComment");
  set("My_SqlIfNotExists", o.my_sql_if_not_exists);
  return o;
}

PostgresJobOptions read_postgres_options(const json& record) {
  static const json nothing = json::object();
  auto params = record.find("PS_PARAMS");
  const json& ps_params = params == record.end() ? nothing : *params;
  // The holder of one option: PS_PARAMS when it names the option, else the record's attribute;
  // null when neither gives it.
  auto holder = [&](std::string_view option, std::string_view attribute) -> std::pair<const json*, std::string_view> {
    if (has_value(ps_params, option)) return {&ps_params, option};
    if (has_value(record, attribute)) return {&record, attribute};
    return {nullptr, attribute};
  };
  auto set_flag = [&](std::string_view option, std::string_view attribute, bool& field) {
    auto [where, key] = holder(option, attribute);
    if (where) field = trimmed_boolean_ish(*where, key).value_or(false);
  };
  auto trimmed = [&](std::string_view option, std::string_view attribute) {
    auto [where, key] = holder(option, attribute);
    return where ? trim_white_space(lenient_text(*where, key)) : std::string();
  };
  PostgresJobOptions o;
  set_flag("--data-only", "DataOnly", o.data_only);
  set_flag("--schema-only", "SchemaOnly", o.schema_only);
  set_flag("--clean", "Clean", o.clean);
  set_flag("--if-exists", "IsExists", o.is_exists);
  set_flag("--create", "Create", o.create);
  set_flag("--oids", "Oids", o.oids);
  set_flag("--no-owner", "NoOwner", o.no_owner);
  set_flag("--no-privileges", "NoPrivileges", o.no_privileges);
  o.lock_wait_timeout = trimmed("--lock-wait-timeout", "LockWaitTimeout");
  o.pg_dump_file_format = trimmed("--format", "PgDumpFileFormat");
  if (auto [where, key] = holder("--custom-arguments", "CustomArgument"); where)
    o.custom_argument = lenient_text(*where, key);
  return o;
}

std::vector<JobScript> read_job_scripts(const json& record) {
  std::vector<JobScript> scripts;
  auto it = record.find("JobScripts");
  if (it == record.end() || !it->is_array()) return scripts;
  for (const json& item : *it) {
    if (!item.is_object()) continue;
    JobScript script;
    auto lines = item.find("Script");
    if (lines != item.end() && lines->is_array()) {
      for (const json& line : *lines) script.script.push_back(line.is_string() ? line.get<std::string>() : line.dump());
    } else if (lines != item.end() && lines->is_string()) {
      script.script.push_back(lines->get<std::string>());
    }
    script.timeout_seconds = static_cast<int>(number_or_numeric_text(item, "Timeout").value_or(SCRIPTS_TIMEOUT_DEFAULT));
    script.is_before_backup = flag(item, "IsBeforeBackup", true);
    script.is_sql_script = flag(item, "IsSqlScript", false);
    scripts.push_back(std::move(script));
  }
  return scripts;
}

DbmsRunSettings read_run(const json& record) {
  DbmsRunSettings run;
  run.backup_type = optional_lenient_text(record, "BackupType");
  run.job_backup_type = lenient_text(record, "JobBackupType");
  run.count_job_errors = number_or_numeric_text(record, "CountJobErrors");
  run.object_name = optional_lenient_text(record, "ObjectName");
  run.backup_at = lenient_text(record, "BackupAt");
  run.file_name_format = lenient_text(record, "FileNameFormat");
  run.job_id = number_or_numeric_text(record, "JobId").value_or(0);
  run.backup_id = number_or_numeric_text(record, "BackupId").value_or(0);
  run.job_scripts = read_job_scripts(record);
  return run;
}

}  // namespace

DbmsSettings read_dbms_settings(const json& record) {
  if (!record.is_object()) throw Error("DBMS settings must be an object");
  DbmsSettings settings;
  settings.connection = read_connection(record);
  settings.utils_path = read_utility_paths(record);
  settings.mysql = read_mysql_options(record);
  settings.postgres = read_postgres_options(record);
  settings.run = read_run(record);
  return settings;
}

std::string plain_secret(const std::string& stored) {
  if (stored.empty()) return stored;
  // Only a text in the stored form must decrypt; a failure there is real and is raised.
  if (trim_white_space(stored).rfind("{", 0) == 0) return decrypt_string(stored).value_or("");
  return stored;
}

}  // namespace dorvex
