// The settings a DBMS adapter works with, typed. They are read once, at the edge, from the flat
// settings record they arrive in (a job's settings, a stored connection as a JSON document, a
// restore's connection settings) by read_dbms_settings; the facade and the adapters read fields,
// never keys. Each field keeps the words of the record key it comes from and the reading rule of
// core/outside_values.h noted beside it; a field without a note is lenient_text.
//
// Passwords stay as the record holds them (the stored, encrypted form, or plain for a connection
// being tested before it is saved); plain_secret gives the clear text.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvex {

// How to reach the server.
struct DbmsConnectionSettings {
  std::string server_type;
  std::string connection_id;
  std::string connection_name;  // names the binary log copies of incremental MySQL backups
  std::string host;
  std::string port;
  std::string user;
  std::string password;  // as stored
  std::string database;
  bool use_ssh = false;  // trimmed_boolean_ish
  std::string ssh_host;
  std::string ssh_port;                            // the text, as the service's settings show it
  std::optional<std::int64_t> ssh_port_number;     // number_or_numeric_text of SshPort
  std::string ssh_local_mapped_port;               // the text
  std::optional<std::int64_t> ssh_local_mapped_port_number;  // number_or_numeric_text
  std::string ssh_user;
  std::string ssh_password;  // as stored
};

// The record's UtilsPath (a JSON object as text): each path given there, trimmed, when it is a
// text that is not blank; otherwise the default below.
struct DbmsUtilityPaths {
  std::string mysql_path = "/usr/bin/mysql";
  std::string mysqldump_path = "/usr/bin/mysqldump";
  std::string mysql_binlog_index_path;  // empty: ask the server
  std::string mysql_binlog_base_path;   // empty: ask the server
  std::string psql_path = "/usr/bin/psql";
  std::string pgdump_path = "/usr/bin/pg_dump";
  std::string pg_restore_path = "/usr/bin/pg_restore";
  std::string xtrabackup_path = "/usr/bin/xtrabackup";
  std::string mysql_lib = "/var/lib/mysql/";  // the MySQL data folder physical backups read and restore into
};

// The MySQL dump options of a job (My_*); flags are trimmed_boolean_ish with these defaults.
struct MySqlJobOptions {
  bool my_sql_use_transaction = false;
  bool my_lock_tables = true;
  std::string my_sql_compatibility;
  std::optional<bool> my_sql_column_statistics;  // absent: the tool's own default
  bool my_sql_include_comments = true;
  bool my_sql_drop_table = false;
  bool my_sql_back_quotes = true;
  bool my_sql_procedure_function = false;
  bool my_events = false;
  bool my_no_create_database_statement = true;
  bool my_sql_columns = true;
  bool my_sql_extended = true;
  std::string my_max_allowed_packet = "1024";  // megabytes; blank reads as the default
  bool my_sql_ignore = false;
  bool my_sql_hex_for_blob = true;
  bool my_sql_type = false;
  bool my_sql_data = true;
  bool my_sql_structure = true;
  std::string my_extra_command_line_parameters;
  std::string my_sql_header_comment;
  bool my_sql_if_not_exists = true;
};

// The pg_dump options of a job. Each is taken from PS_PARAMS when that names the option, else
// from the job attribute; a flag given either way is trimmed_boolean_ish (false when it reads as
// neither), a flag given neither way takes the default below.
struct PostgresJobOptions {
  bool data_only = false;
  bool schema_only = false;
  bool clean = true;
  bool is_exists = true;
  bool create = false;
  bool oids = true;
  bool no_owner = false;
  bool no_privileges = true;
  std::string lock_wait_timeout;             // trimmed; empty: the default
  std::string pg_dump_file_format;           // trimmed; checked where a dump is made
  std::optional<std::string> custom_argument;  // absent when given neither way
};

// A job script of the record's JobScripts.
struct JobScript {
  std::vector<std::string> script;
  int timeout_seconds = 0;
  bool is_before_backup = true;
  bool is_sql_script = false;
};

// What the current run adds to the connection.
struct DbmsRunSettings {
  std::optional<std::string> backup_type;  // optional_lenient_text
  std::string job_backup_type;
  std::optional<std::int64_t> count_job_errors;  // number_or_numeric_text
  std::optional<std::string> object_name;        // optional_lenient_text
  std::string backup_at;
  std::string file_name_format;
  std::int64_t job_id = 0;  // number_or_numeric_text, else 0
  std::int64_t backup_id = 0;  // number_or_numeric_text, else 0
  std::vector<JobScript> job_scripts;
};

struct DbmsSettings {
  DbmsConnectionSettings connection;
  DbmsUtilityPaths utils_path;
  MySqlJobOptions mysql;
  PostgresJobOptions postgres;
  DbmsRunSettings run;
};

// Reads the settings of a flat record; a record that is not a JSON object raises Error. Never
// raises for a member's value: each reads by its rule or takes its default.
DbmsSettings read_dbms_settings(const nlohmann::json& record);

// A secret in the clear: empty stays empty; a text in the stored (JSON) form must decrypt (a
// failure raises); any other text is already plain.
std::string plain_secret(const std::string& stored);

}  // namespace dorvex
