// JobLog: the job log of one run. Every log operation adds a record (action key, severity, named
// parameters in order) to the run's job settings record, stores it in the local store first, then
// sends it live while the agent is in intensive mode (else it waits for the bulk upload), and on a
// command-line run prints its English text. Unsent records survive a lost connection or a killed
// process and are delivered by push_logs_to_server later, in batches of at most 64.
//
// Every operation takes the run's job settings record (the flat JSON map of JobSettings), reads the
// run's identity from it (BackupId, BackupRemoteId, AgentKey, IsConsoleMode, JobMode, JobId) and
// leaves the record fields of the last record in it (ActionType, LogParams, BackupLogKey,
// BackupLogId, BackupLogParamRecords). A record's severity is an argument of the call that writes
// it: the operations whose records are not plain information take it, the others log at Info.
// A failure to store raises; a failure to deliver is logged and leaves the record unsent; a
// failure to print raises after storing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_codes.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;
class RunEnvironment;

// One named parameter of a record; no value is sent as the text "NULL".
using LogParam = std::pair<std::string, std::optional<std::string>>;
using LogParams = std::vector<LogParam>;

class JobLog {
 public:
  // environment answers is_intensive_mode and the process id; service is the run's client.
  JobLog(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment);
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // Delivery.
  // severity: one of severity_params (core/run_codes.h).
  nlohmann::json& job_log(nlohmann::json& record, std::string_view action_type, const LogParams& params,
                          int severity = severity_params::Info);
  nlohmann::json& job_log_local(nlohmann::json& record, std::string_view action_type, const LogParams& params,
                                int severity = severity_params::Info);
  // True when the agent is in intensive mode; then, when the record has no BackupRemoteId yet,
  // uploads everything recorded so far in bulk and stores the service's run id it learns.
  bool check_and_synk_intensive_mode(nlohmann::json& record);
  // The bulk upload of the run's unsent records; the service's run id of the last batch, or no
  // value when nothing was sent. Raises "A try to send a backup log failed. {0}".
  std::optional<std::int64_t> push_logs_to_server(std::int64_t backup_id, int run_mode);
  // push_logs_to_server that never raises ("Failed to sync with server" in the method log); also
  // moves the process registry row of (own pid, record JobId) to the service's run id.
  std::optional<std::int64_t> try_sync_log_with_server(nlohmann::json& record, std::int64_t backup_id, int run_mode);
  // Whether the service may clean up the run's backups, from its backup type word and the job
  // document's OutputFileNameFormat (no attribute: allowed).
  static bool is_cleanup_allowed(std::string_view backup_type, const std::optional<std::string>& output_file_name_format);

  // Log operations of the backup pipeline.
  nlohmann::json& start_backup_log(nlohmann::json& record);
  nlohmann::json& working_folders_log(nlohmann::json& record);
  // size: the dump's, archive_size: the dump's archive (all its parts), in bytes.
  nlohmann::json& backup_complete_log(nlohmann::json& record, const std::string& database, const std::string& backup_file_name,
                                      std::int64_t size);
  // encryption: the cipher the archive gets ("AES256", "ZipCrypto"...), empty when it gets none.
  nlohmann::json& compress_backup_log(nlohmann::json& record, const std::string& backup, const std::string& encryption);
  nlohmann::json& compress_backup_complete_log(nlohmann::json& record, const std::string& database, std::int64_t archive_size);
  nlohmann::json& compress_folder_backup_log(nlohmann::json& record);
  nlohmann::json& compress_folder_backup_complete_log(nlohmann::json& record, const std::string& path,
                                                      const std::vector<std::string>& archive_file_names, std::int64_t total_size);
  nlohmann::json& folder_backup_log(nlohmann::json& record, const std::string& folder);
  // configuration: the destination path ("" is sent as one space); destination: the kind's display name.
  nlohmann::json& open_destination_connection_log(nlohmann::json& record, const std::string& destination, const std::string& configuration);
  nlohmann::json& send_files_to_destination_log(nlohmann::json& record, const std::string& object_name,
                                                const std::string& destination, const std::string& configuration);
  nlohmann::json& progress_send_files_to_destination_log(nlohmann::json& record, const std::string& progress_upload, const std::string& speed);
  nlohmann::json& close_connection_destination_log(nlohmann::json& record, const std::string& destination, const std::string& configuration);
  nlohmann::json& verify_file(nlohmann::json& record, const std::string& file_name);
  nlohmann::json& verifying_file_failed(nlohmann::json& record, const std::string& error);
  nlohmann::json& skip_backup_database(nlohmann::json& record, const std::string& database, const std::string& warning);
  nlohmann::json& backup_type_changed(nlohmann::json& record, const std::string& database,
                                      const std::string& last_backup_type, const std::string& backup_type,
                                      int severity);
  nlohmann::json& data_schema_has_changed(nlohmann::json& record, int severity);
  nlohmann::json& data_schema_has_changed_with_reason(nlohmann::json& record, const std::string& backup_type,
                                                      const std::string& error, const std::string& database,
                                                      int severity);
  nlohmann::json& broken_chain_error(nlohmann::json& record, const std::string& code, const std::string& database, const std::string& last_backup_type,
                                     int severity);
  nlohmann::json& broken_chain_warning(nlohmann::json& record, const std::string& code, const std::string& database, const std::string& last_backup_type,
                                       int severity);
  nlohmann::json& broken_chain_change_backup_type(nlohmann::json& record, const std::string& code, const std::string& database,
                                                  const std::string& last_backup_type, int severity);
  nlohmann::json& finish_job_log(nlohmann::json& record, bool success);  // Job_FinishedSuccessfully1 / Job_FinishedWithErrors1

  // Log operations of the lifecycle.
  nlohmann::json& send_error_log(nlohmann::json& record, const std::string& error, int severity);
  nlohmann::json& send_error_log_local(nlohmann::json& record, const std::string& error, int severity);
  nlohmann::json& cancel_job(nlohmann::json& record, const std::string& message, int severity);

  // Log operations of cleanup, scripts and destinations' own tests.
  nlohmann::json& cleanup_job_log(nlohmann::json& record, const std::string& job_name);
  nlohmann::json& delete_file(nlohmann::json& record, const std::string& file);
  nlohmann::json& file_is_not_found_at_destination(nlohmann::json& record, const std::string& files, int severity);
  nlohmann::json& folder_is_not_found_at_destination(nlohmann::json& record, const std::string& folder);
  nlohmann::json& run_script_before_backup(nlohmann::json& record, const std::string& script);
  nlohmann::json& run_script_after_backup(nlohmann::json& record, const std::string& script);
  nlohmann::json& run_job_sql_script_output(nlohmann::json& record, const std::string& output);
  nlohmann::json& run_job_bash_script_output(nlohmann::json& record, const std::string& output);

  // Where a command-line run's records are printed (the terminal unless a test says otherwise).
  void set_console_output(std::ostream& out) { console_ = &out; }
  // The key's "en" text filled from params, printed in red when the key names an error.
  void print_log_job_message(std::string_view action_type, const LogParams& params);

  // The most bulk uploads of one push that may pass without the service confirming any record of
  // their batch; then the push stops and the records stay for a later one.
  static constexpr int MAX_UNCONFIRMED_UPLOADS = 3;

 private:
  nlohmann::json& add_log_info_to_local_db(nlohmann::json& record, std::string_view action_type, const LogParams& params,
                                           int severity);
  void send_log_info_to_remote_server(nlohmann::json& record, const LogParams& params, int severity);
  // Applies one bulk reply; returns how many of batch_keys it confirmed.
  std::size_t update_backup_remote_id(const std::string& reply_data, const std::vector<std::string>& batch_keys,
                                      std::int64_t& remote_id);

  LocalDB& db_;
  RemoteServerRequest& service_;
  RunEnvironment& environment_;
  std::ostream* console_;
  // Keys of records the bulk uploads of this object have confirmed; a record confirmed by the
  // upload that its own intensive check started is not sent live a second time.
  std::vector<std::string> confirmed_keys_;
};

}  // namespace dorvex
