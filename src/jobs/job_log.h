// JobLog: the job log of one run. Every log operation adds a record (action key, severity, named
// parameters in order) to the run's job settings record, stores it in the local store first, then
// sends it live while the agent is in intensive mode (else it waits for the bulk upload), and on a
// command-line run prints its English text. Unsent records survive a lost connection or a killed
// process and are delivered by push_logs_to_server later, in batches of at most 64.
//
// Every operation takes the run's state (its identity, console and silent modes) and answers the
// record it wrote. The operations that name the run's settings (start, working folders, folder
// archive, finish) take them. A record's severity is an argument of the call that writes it: the
// operations whose records are not plain information take it, the others log at Info.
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
#include "jobs/run_state.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;
class RunEnvironment;

// One named parameter of a record; no value is sent as the text "NULL".
using LogParam = std::pair<std::string, std::optional<std::string>>;
using LogParams = std::vector<LogParam>;

struct RunSettings;

// A record as the job log wrote it: stored under backup_log_id, known to the service by its key.
struct LoggedRecord {
  std::string action_type;
  LogParams params;
  std::string backup_log_key;
  std::int64_t backup_log_id = 0;
  LogParams stored_params;  // as the store kept them, in order
};

class JobLog {
 public:
  // environment answers is_intensive_mode and the process id; service is the run's client.
  JobLog(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment);
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // Delivery.
  // severity: one of severity_params (core/run_codes.h).
  LoggedRecord job_log(RunState& run, std::string_view action_type, const LogParams& params,
                          int severity = severity_params::Info);
  LoggedRecord job_log_local(RunState& run, std::string_view action_type, const LogParams& params,
                                int severity = severity_params::Info);
  // True when the agent is in intensive mode; then, when the run has no service run id yet,
  // uploads everything recorded so far in bulk and stores the service's run id it learns.
  bool check_and_synk_intensive_mode(RunState& run);
  // The bulk upload of the run's unsent records; the service's run id of the last batch, or no
  // value when nothing was sent. Raises "A try to send a backup log failed. {0}".
  std::optional<std::int64_t> push_logs_to_server(std::int64_t backup_id, int run_mode);
  // push_logs_to_server that never raises ("Failed to sync with server" in the method log); also
  // moves the process registry row of (own pid, the run's job) to the service's run id.
  std::optional<std::int64_t> try_sync_log_with_server(RunState& run, std::int64_t backup_id, int run_mode);
  // Whether the service may clean up the run's backups, from its backup type word and the job
  // document's OutputFileNameFormat (no attribute: allowed).
  static bool is_cleanup_allowed(std::string_view backup_type, const std::optional<std::string>& output_file_name_format);

  // Log operations of the backup pipeline.
  LoggedRecord start_backup_log(RunState& run, const RunSettings& settings);
  // free_space: bytes free in the run folder.
  LoggedRecord working_folders_log(RunState& run, const std::string& path_to_backup, std::int64_t free_space);
  // size: the dump's, archive_size: the dump's archive (all its parts), in bytes.
  LoggedRecord backup_complete_log(RunState& run, const std::string& database, const std::string& backup_file_name,
                                      std::int64_t size);
  // encryption: the cipher the archive gets ("AES256", "ZipCrypto"...), empty when it gets none;
  // engine: the job's archiver, which names an archive without a cipher.
  LoggedRecord compress_backup_log(RunState& run, const std::string& backup, const std::string& encryption,
                                   const std::string& engine);
  LoggedRecord compress_backup_complete_log(RunState& run, const std::string& database, std::int64_t archive_size);
  LoggedRecord compress_folder_backup_log(RunState& run, const std::string& engine, const std::string& path_to_backup);
  LoggedRecord compress_folder_backup_complete_log(RunState& run, const std::string& path,
                                                      const std::vector<std::string>& archive_file_names, std::int64_t total_size);
  LoggedRecord folder_backup_log(RunState& run, const std::string& folder, const std::string& path_to_backup);
  // configuration: the destination path ("" is sent as one space); destination: the kind's display name.
  LoggedRecord open_destination_connection_log(RunState& run, const std::string& destination, const std::string& configuration);
  LoggedRecord send_files_to_destination_log(RunState& run, const std::string& object_name,
                                                const std::string& destination, const std::string& configuration);
  LoggedRecord progress_send_files_to_destination_log(RunState& run, const std::string& progress_upload, const std::string& speed);
  LoggedRecord close_connection_destination_log(RunState& run, const std::string& destination, const std::string& configuration);
  LoggedRecord verify_file(RunState& run, const std::string& file_name);
  LoggedRecord verifying_file_failed(RunState& run, const std::string& error);
  LoggedRecord skip_backup_database(RunState& run, const std::string& database, const std::string& warning);
  LoggedRecord backup_type_changed(RunState& run, const std::string& database,
                                      const std::string& last_backup_type, const std::string& backup_type,
                                      int severity);
  LoggedRecord data_schema_has_changed(RunState& run, int severity);
  LoggedRecord data_schema_has_changed_with_reason(RunState& run, const std::string& backup_type,
                                                      const std::string& error, const std::string& database,
                                                      int severity);
  LoggedRecord broken_chain_error(RunState& run, const std::string& code, const std::string& database, const std::string& last_backup_type,
                                     int severity);
  LoggedRecord broken_chain_warning(RunState& run, const std::string& code, const std::string& database, const std::string& last_backup_type,
                                       int severity);
  LoggedRecord broken_chain_change_backup_type(RunState& run, const std::string& code, const std::string& database,
                                                  const std::string& last_backup_type, int severity);
  LoggedRecord finish_job_log(RunState& run, bool success, const std::string& job_name);  // Job_FinishedSuccessfully1 / Job_FinishedWithErrors1

  // Log operations of the lifecycle.
  LoggedRecord send_error_log(RunState& run, const std::string& error, int severity);
  LoggedRecord send_error_log_local(RunState& run, const std::string& error, int severity);
  LoggedRecord cancel_job(RunState& run, const std::string& message, int severity);

  // Log operations of cleanup, scripts and destinations' own tests.
  LoggedRecord cleanup_job_log(RunState& run, const std::string& job_name);
  LoggedRecord delete_file(RunState& run, const std::string& file);
  LoggedRecord file_is_not_found_at_destination(RunState& run, const std::string& files, int severity);
  LoggedRecord folder_is_not_found_at_destination(RunState& run, const std::string& folder);
  LoggedRecord run_script_before_backup(RunState& run, const std::string& script);
  LoggedRecord run_script_after_backup(RunState& run, const std::string& script);
  LoggedRecord run_job_sql_script_output(RunState& run, const std::string& output);
  LoggedRecord run_job_bash_script_output(RunState& run, const std::string& output);

  // Where a command-line run's records are printed (the terminal unless a test says otherwise).
  void set_console_output(std::ostream& out) { console_ = &out; }
  // The key's "en" text filled from params, printed in red when the key names an error.
  void print_log_job_message(std::string_view action_type, const LogParams& params);

  // The most bulk uploads of one push that may pass without the service confirming any record of
  // their batch; then the push stops and the records stay for a later one.
  static constexpr int MAX_UNCONFIRMED_UPLOADS = 3;

 private:
  LoggedRecord add_log_info_to_local_db(RunState& run, std::string_view action_type, const LogParams& params,
                                           int severity);
  void send_log_info_to_remote_server(const RunState& run, const LoggedRecord& record, int severity);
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
