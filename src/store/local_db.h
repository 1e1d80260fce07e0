// LocalDB: the only code that talks to the agent's SQLite file (<app dir>/dorvex.db). Every
// process of the agent (daemon loops, message children, job runs, the console) uses the file at
// once; they share nothing in memory and meet only here.
//
// Contract of every operation:
//  - each statement (or the few statements of one operation that must stand or fall together) is
//    committed before the operation returns; no transaction spans two operations;
//  - a busy database ("database is locked") is waited out and retried, without limit, never
//    reported; only an expired per-attempt deadline (util/deadline.h) ends the wait, with
//    TimeoutError;
//  - any other failure raises DatabaseError with the library's message; lookups that find nothing
//    return nothing or an empty list, never an error;
//  - values from outside reach SQL only as bound parameters.
// Rows come back as stored (store/row.h). Time stamps are local time in three text forms
// (util/dates.h): full (`format_full`), bound (`format_bound`) and minute (`format_minute`).
//
// An instance holds no open connection of its own (the process shares one handle, see
// store/process_connection.h), so instances are cheap and may be created freely, before or after
// a fork.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/row.h"
#include "store/value.h"
#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

// The schema version this program migrates to.
inline constexpr std::int64_t DB_VERSION = 10179;
// Size of one page of the unsent-log read.
inline constexpr std::int64_t BACKUP_LOGS_PAGE_SIZE = 64;

struct NewBackup {
  std::int64_t backup_last_row_id = 0;  // BackupLastRowId: the new Backup.Id
  std::string backup_key;               // BackupKey
};

struct NewBackupObject {
  std::int64_t backup_object_id = 0;  // BackupObjectId
  std::string backup_object_key;      // BackupObjectKey
};

// The fields of a new DBMS connection, passwords in the clear (add_connection encrypts them).
struct NewConnection {
  std::optional<std::string> server_type;
  std::optional<std::string> connection_type;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool use_ssh = false;
  std::optional<std::string> ssh_host;
  std::optional<std::int64_t> ssh_port;
  std::optional<std::int64_t> ssh_local_mapped_port;
  std::optional<std::string> ssh_user;
  std::optional<std::string> ssh_password;
  std::optional<std::string> connection_name;
  std::optional<std::int64_t> credential_id;
  std::optional<std::string> backup_util;
  std::optional<std::string> database;
};

// Where a file the agent uploaded is stored: the destination, the folder inside it ("" for its
// root), the file's name there and, when the destination gave one, its own id of the file.
struct StoredFileKey {
  std::int64_t destination_id = 0;
  std::string folder;
  std::string file_name;
  std::optional<std::string> out_id;
};

// What the agent sent: SHA-256 of the file's bytes (lower-case hex) and its size in bytes.
struct StoredFileDigest {
  std::string sha256;
  std::int64_t size = 0;
};

std::ostream& operator<<(std::ostream& out, const NewBackup& value);
std::ostream& operator<<(std::ostream& out, const StoredFileKey& value);
std::ostream& operator<<(std::ostream& out, const NewBackupObject& value);
// Passwords print masked.
std::ostream& operator<<(std::ostream& out, const NewConnection& value);

class LocalDB {
 public:
  // The file of the application directory, looked up at every call (core/deployment.h).
  LocalDB();
  // A given file; "now" read from clock.
  explicit LocalDB(std::string path, Clock& clock = system_clock_instance());

  std::string path() const;

  // --- Schema and migration (local_db_schema.cpp) ------------------------------------------

  // The stored schema version; nothing when DbVersion is missing or has no row 1.
  std::optional<std::int64_t> get_current_db_version();
  // Writes version into row 1 of DbVersion.
  void update_db_version(std::int64_t version);
  // Creates or upgrades the schema (run once at every daemon start, before the loops). Refuses a
  // file that is not an SQLite database or is damaged, leaving it untouched. Each step runs as one
  // transaction together with its version number; a version above DB_VERSION is kept as it is.
  void create_db_tables_and_update_db_version();

  // --- Raw statements (local_db_statements.cpp) ---------------------------------------------
  // For this class's own files, the migration and tests; other subsystems use the named
  // operations below. Each runs on the process connection and commits at once.

  std::vector<Row> fetch_all(std::string_view sql, std::initializer_list<Param> params = {});
  std::vector<Row> fetch_all(std::string_view sql, std::span<const Param> params);
  std::optional<Row> fetch_one(std::string_view sql, std::initializer_list<Param> params = {});
  void execute(std::string_view sql, std::initializer_list<Param> params = {});
  void execute(std::string_view sql, std::span<const Param> params);
  std::int64_t execute_and_return_last_id(std::string_view sql, std::initializer_list<Param> params = {});
  // A script of several statements, each taking effect on its own (no enclosing transaction).
  void execute_script(std::string_view script);
  // Runs body inside one write transaction (BEGIN IMMEDIATE ... COMMIT); a busy database makes
  // the whole body run again, so body must only read and write through this object.
  void in_transaction(const std::function<void()>& body);
  // Closes this process's connection if one is open (the next call reopens it).
  void close_connection();

  // exec_script: the service's maintenance statement, run as it arrives, as one statement with
  // commit. A text holding more than one statement is refused (STORE_ONE_STATEMENT_ONLY).
  void exec_script(std::string_view statement);

  // --- Agent record (local_db_agent.cpp) ----------------------------------------------------

  // reply: the registration reply (AgentKey, AgentId, AgentName, AccountName, IsActive,
  // Profile.WorkingDir); tool_paths: stored as JSON text; version: major_version, minor_version,
  // patch_version.
  void add_new_agent(const nlohmann::json& reply, const nlohmann::json& tool_paths, const nlohmann::json& version,
                     std::string_view session_id);
  void update_agent(std::optional<std::string_view> agent_key, std::optional<std::string_view> agent_id,
                    std::optional<std::string_view> agent_name, std::optional<std::string_view> account_name,
                    bool is_active, std::optional<std::string_view> working_dir,
                    std::optional<std::string_view> session_id);
  std::optional<Row> get_current_agent();
  void update_agent_activity(std::string_view agent_key, bool is_active);
  void update_agent_name(std::string_view agent_key, std::string_view name);
  void update_agent_utils_path(std::string_view agent_key, const nlohmann::json& tool_paths);
  // Writes the three numbers of APP_VERSION.
  void update_agent_version();
  void update_agent_session_id(std::string_view session_id);
  void update_down_alert_interval(std::int64_t seconds);
  // 0 when there is no agent row (or the column is NULL).
  std::int64_t get_down_alert_interval();
  void set_agent_deleted();
  // The `version` member of DownloadPackageVersion; nothing when there is no row, the column is
  // NULL or holds no such member.
  std::optional<std::string> get_download_package_version();
  void add_downloaded_package_version(std::string_view json_text);
  // WorkingDir, or DEFAULT_ROOT_WORK_DIR without an agent row.
  std::string get_working_dir();
  bool is_working_dir_changed(std::string_view new_dir);

  // --- Polling terms (local_db_agent.cpp) ----------------------------------------------------

  std::optional<Row> get_request_params();
  void save_request_params(std::string_view expiration, std::int64_t interval_ms);
  void remove_request_params();

  // --- DBMS connections and their state (local_db_connections.cpp) ------------------------

  std::int64_t add_connection(const NewConnection& connection);
  // Every connection when server_type is absent, empty or "all"; nothing when none matches.
  std::optional<std::vector<Row>> get_connections_by_server_type(std::optional<std::string_view> server_type = {});
  std::optional<Row> get_connection_by_id(std::int64_t connection_id);
  std::optional<Row> get_connection_by_id_with_alias_params(std::int64_t connection_id);
  std::optional<Row> get_connection_by_server_type_and_connection_name(std::string_view server_type,
                                                                       std::string_view name);
  std::optional<Row> get_connection_by_job_cred_id(std::int64_t credentials_id);
  // column must name a column of Connection (other than ConnectionId); anything else is refused
  // with STORE_UNKNOWN_COLUMN. The value is stored as given (passwords already in stored form).
  void update_connection_param(std::int64_t connection_id, std::string_view column, const Param& value);
  // One update per column of values, in its order, all in one transaction.
  void update_connection_params(std::int64_t connection_id, const Row& values);
  void delete_connection_by_id(std::int64_t connection_id);
  void delete_connections();
  // Every connection joined with every job that uses it (all columns of both).
  std::vector<Row> get_dbms_connections();

  std::optional<Row> get_dbms_connection_state(std::int64_t connection_id);
  void add_dbms_connection_state(std::int64_t connection_id, std::int64_t state, const DateTime& change_time);
  void update_dbms_connection_state(std::int64_t connection_id, std::int64_t state, const DateTime& change_time);
  void delete_dbms_connection_state_by_connection_id(std::int64_t connection_id);

  // --- Jobs, credentials, triggers, schedules (local_db_jobs.cpp) ----------------------------

  bool is_job_exist(std::int64_t job_id);
  // job: JobId (required), JobName, JobInfo, JobVersion, IsScheduled, ScheduleInfo,
  // JobCredentialsId, MessageId. Inserts or updates; LastRunAt and CheckAt are kept.
  void add_job(const nlohmann::json& job);
  std::optional<Row> get_job_by_id(std::int64_t job_id);
  std::optional<std::vector<Row>> get_jobs_by_credentials_id(std::int64_t credentials_id);
  std::optional<std::vector<Row>> get_list_of_jobs();
  std::vector<Row> get_jobs();
  void update_last_run(std::int64_t job_id);
  void update_job_check_datetime(std::int64_t job_id);
  std::vector<Row> get_scheduled_job_for_mysql();
  // The job's backup history first, then the job.
  void delete_job(std::int64_t job_id);
  void delete_jobs();
  void remove_job_schedules();
  void delete_job_schedules();

  void save_job_credential(std::int64_t credentials_id, std::string_view name, std::int64_t server_type);
  void delete_job_credential_by_id(std::int64_t credentials_id);
  void delete_job_credentials();

  // trigger: TriggerId, JobId, TriggerTypeId, TriggerSettings, Ord.
  void add_trigger(const nlohmann::json& trigger);
  bool is_trigger_exists(std::int64_t job_id, std::int64_t trigger_id);
  std::vector<Row> get_job_triggers_by_job_id(std::int64_t job_id);
  void remove_job_trigger(std::int64_t job_id);

  // --- Destinations, job links, access tokens (local_db_destinations.cpp) -------------------

  // destination: DestinationId, DestinationName, DestinationType, DestinationSettings, AccessInfo
  // (already in stored form).
  void add_destination(const nlohmann::json& destination);
  std::optional<Row> get_destination_by_id(std::int64_t destination_id);
  std::vector<std::int64_t> get_destinations_id(std::int64_t job_id);
  void delete_destination_by_id(std::int64_t destination_id);
  void delete_destinations();
  void add_job_destination(std::int64_t job_id, std::int64_t destination_id,
                           std::optional<std::string_view> configuration, std::int64_t order);
  std::optional<Row> get_job_destination_by_job_and_destination_id(std::int64_t job_id, std::int64_t destination_id);
  std::optional<Row> get_destination_and_job_destination(std::int64_t job_id, std::int64_t destination_id);
  std::vector<Row> get_job_destinations(std::int64_t job_id);
  std::vector<Row> get_job_destinations_by_destination_id(std::int64_t destination_id);
  void delete_job_destination_by_destination_id_and_job_id(std::int64_t destination_id, std::int64_t job_id);
  // Deletes the job's links and every destination no other job links to.
  void remove_destination_and_job_destination(std::int64_t job_id);
  void delete_job_destinations();
  std::optional<Row> get_token(std::int64_t destination_id);
  // access_token already in stored form; expires_at a UTC time (bound form), or NULL.
  void save_token(std::int64_t destination_id, std::string_view access_token,
                  const std::optional<DateTime>& expires_at);

  // --- Service messages (local_db_messages.cpp) ---------------------------------------------

  void add_message(std::int64_t message_id);
  bool does_message_exists(std::int64_t message_id);
  // Records message_id unless a row already holds it, as one step: true when this call recorded
  // it (the caller then handles the message), false when it was there already. Two processes
  // racing on one id get exactly one true.
  bool add_message_if_not_exists(std::int64_t message_id);
  void end_message(std::int64_t message_id);
  std::optional<std::vector<Row>> get_messages();
  void remove_message(std::int64_t message_id);

  // --- Process registry (local_db_processes.cpp) --------------------------------------------

  // Leaves exactly one row for (runner_id, runner_type): this one.
  void add_process(std::int64_t pid, std::int64_t runner_id, std::int64_t main_runner_id, std::int64_t runner_type);
  void update_process(std::int64_t pid, std::int64_t runner_id, std::int64_t main_runner_id);
  std::vector<Row> get_process(std::int64_t runner_id, std::int64_t runner_type);
  std::vector<Row> get_process_by_main_id(std::int64_t main_runner_id, std::int64_t runner_type);
  std::vector<Row> get_processes_by_type(std::int64_t runner_type);
  std::vector<Row> get_all_process();
  void delete_process(std::int64_t runner_id, std::int64_t runner_type);
  void delete_process_by_main_id(std::int64_t main_runner_id, std::int64_t runner_type);
  void delete_process_by_pid(std::int64_t pid);

  // --- Whole store (local_db_statements.cpp) ------------------------------------------------

  // Jobs, destinations, connections, credentials, schedules, job links, object results.
  void delete_all_client_records();
  // Empties every table but DbVersion.
  void remove_all_database_data();

  // --- Runs and their log records (local_db_backups.cpp) ------------------------------------

  NewBackup add_backup(std::int64_t job_id, std::string_view backup_type, std::optional<std::int64_t> message_id);
  void update_backup_remote_id(std::int64_t backup_id, std::int64_t remote_id);
  void update_backup_remote_id_by_key(std::int64_t remote_id, std::string_view backup_key);
  void mark_backup_as_sent(std::string_view backup_key);
  void update_backup(std::int64_t backup_id, bool is_success);
  void update_backup_size(std::int64_t backup_id, std::int64_t size);
  void update_backup_archive_size(std::int64_t backup_id, std::int64_t size);
  void end_backup(std::int64_t backup_id, bool is_success);
  std::optional<Row> get_backup_by_id(std::int64_t backup_id);
  std::optional<Row> get_backup_and_job_by_backup_remote_id(std::int64_t remote_id);
  std::vector<Row> get_backups_by_job_id(std::int64_t job_id);
  std::vector<Row> get_unfinished_backup_job();

  std::int64_t add_backup_log(std::int64_t backup_id, std::string_view action_type, std::int64_t severity,
                              std::string_view log_key);
  // params: parameter name -> value, in order; values stored unchanged. Returns one row per
  // parameter with ParamName and ParamValue as text, in the same order. All or nothing.
  std::vector<Row> add_backup_log_params(std::int64_t log_id, const Row& params);
  // The 64 oldest unsent (RemoteId NULL) records of an existing run, by Id.
  std::vector<Row> get_backup_logs(std::int64_t backup_id);
  std::vector<Row> get_backup_log_params(std::int64_t log_id);
  void update_backup_log_remote_id(std::int64_t log_id, std::int64_t remote_id);
  void update_backup_log_remote_id_by_key(std::int64_t remote_id, std::string_view log_key);
  void delete_backup_log_param(std::int64_t log_id);

  // --- Backed-up objects, files, results (local_db_objects.cpp) ------------------------------

  // record: the run settings record (BackupRemoteId, BackupId); object: object_type, object_name,
  // size, archive_size; destination: destination_id, settings.DestinationPath.
  NewBackupObject add_backup_object(const nlohmann::json& record, const nlohmann::json& object,
                                    const nlohmann::json& destination, bool is_success);
  void add_backup_object_file(std::int64_t object_id, std::string_view file_name, bool exists, std::int64_t file_size,
                              std::optional<std::string_view> out_id);
  void update_backup_object_remote_id_by_key(std::int64_t remote_id, std::string_view object_key);
  std::vector<Row> get_backup_objects(std::int64_t backup_id);
  std::vector<Row> get_backup_object_files(std::int64_t object_id);
  std::optional<std::vector<Row>> get_backup_object_files_by_backup_object_id(std::int64_t object_id);
  // RemoteId of the first matching object; nothing when none matches (or its RemoteId is NULL).
  std::optional<std::int64_t> get_backup_object_id(std::int64_t destination_id, std::string_view object_name,
                                                   std::int64_t backup_id);
  void delete_backup_object_file_forced(std::int64_t object_id);
  void delete_backup_object_file(std::int64_t object_id);

  // result: BackupRemoteId, BackupId, ObjectType, ObjectName, BackupAt (ms), IsSuccess, Status,
  // BackupObjectResultKey, FullObjectName.
  void add_backup_object_result(const nlohmann::json& result);
  void update_backup_object_result_remote_id(std::int64_t remote_id, std::string_view result_key);
  std::vector<Row> get_backup_object_results(std::int64_t backup_id);

  // --- Latest results per job and object (local_db_results.cpp) ----------------------------

  std::int64_t add_object_backup_result(std::string_view object_name, bool is_success, std::int64_t job_id,
                                        std::string_view backup_type_letter, std::int64_t object_type,
                                        std::int64_t backup_id, const DateTime& backup_at,
                                        std::optional<std::string_view> dbms_type);
  void update_object_backup_result(std::int64_t result_id, bool is_success, const DateTime& backup_at,
                                   std::optional<std::string_view> dbms_type, std::int64_t backup_id);
  void reset_object_backup_result(std::int64_t result_id, bool is_success);
  std::optional<Row> get_object_backup_result(std::string_view object_name, std::int64_t job_id,
                                              std::int64_t object_type);
  std::vector<Row> object_backups_by_job_id(std::int64_t job_id);
  std::optional<Row> get_last_backup_object(std::int64_t job_id, std::optional<std::string_view> object_name = {});
  std::optional<std::int64_t> get_last_backup_type_for_job_id(std::int64_t job_id);
  std::optional<std::string> get_time_of_last_log_backup_for_a_job(std::int64_t job_id, std::string_view object_name);
  std::optional<Row> get_last_success_backup_data(std::int64_t job_id, std::string_view object_name);
  void set_all_backup_types_success_for_job_id(std::string_view object_name, std::int64_t job_id);
  void save_current_backup_data(std::int64_t job_id, std::optional<std::string_view> backup_path,
                                std::int64_t object_type, std::string_view object_name,
                                std::string_view backup_type_letter, std::optional<std::string_view> dbms_type,
                                std::int64_t backup_id);
  void remove_objects_backup_result_for_job(std::int64_t job_id);
  void delete_object_results();
  void add_object_destination_result(std::int64_t result_id, std::int64_t destination_id, bool is_success);
  std::optional<Row> get_object_destination_result(std::int64_t result_id, std::int64_t destination_id);
  void reset_object_destination_result(std::int64_t result_id, std::int64_t destination_id, bool is_success);

  // --- Engine state: cleanup times, checksums, binary logs (local_db_engine_state.cpp) ------

  std::optional<Row> get_last_backup_cleanup_time(std::int64_t job_id, std::int64_t destination_id);
  void add_job_destination_data(std::int64_t job_id, std::int64_t destination_id);
  std::optional<std::string> get_checksum_for_dump_file(std::string_view db_name, std::int64_t job_id);
  bool exist_checksum_for_dump_file(std::string_view db_name, std::int64_t job_id);
  void save_checksum_for_dump_file(std::string_view checksum, std::string_view db_name, std::int64_t job_id);
  void remove_test_dumps_checksum(std::int64_t job_id);
  std::vector<Row> get_last_backuped_binlog(std::string_view index_file, std::int64_t job_id);
  void save_backuped_binlog(std::string_view index_file, std::int64_t job_id, std::string_view binlog_name,
                            std::int64_t backup_id);
  void reset_backuped_binlog(std::string_view index_file);

  // --- Digests of uploaded files (local_db_file_digests.cpp) ---------------------------------
  // One row per stored file (BackupFileDigest, outside the numbered schema steps). A key matches
  // only the same destination, folder, name and out id (no out id matches only no out id).

  // Records the digest of a file just uploaded; an older row for the same stored file (a file
  // uploaded again under the same name) is replaced.
  void save_backup_file_digest(const StoredFileKey& key, const StoredFileDigest& digest);
  // The digest recorded for the stored file; nothing when the agent has none.
  std::optional<StoredFileDigest> get_backup_file_digest(const StoredFileKey& key);
  // Forgets the stored file (deleted at its destination); nothing to forget is no error.
  void delete_backup_file_digest(const StoredFileKey& key);

  // --- Removal of a run's history (local_db_history_cleanup.cpp) ----------------------------

  // Removes what the service has confirmed of one run; keeps what it has not.
  void clean_backup_logs(std::int64_t backup_id);
  // Deletes the run's log records (and their parameters) whose ActionType is not spared.
  void delete_backup_log_and_param_by_backup_id_forced(std::int64_t backup_id,
                                                       const std::vector<std::string>& spared_actions = {});
  // Deletes every run of the job with all its children, sent or not.
  void delete_backup_by_job_id(std::int64_t job_id);

 private:
  DateTime now() const;
  std::string now_full() const;
  std::string now_bound() const;
  std::string now_minute() const;
  // Creates BackupFileDigest (outside the numbered steps) on this object's first use of it.
  void ensure_digest_table();

  std::optional<std::string> path_;
  Clock* clock_;
  bool digest_table_ready_ = false;
};

// The module-level instance for module-level code (the application directory's file).
LocalDB& local_db_instanse();

}  // namespace dorvex
