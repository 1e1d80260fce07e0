/*
 * Turns each event of a run into a stored record, then tries to get that record to the service.
 * The named operations in the lower half pick an action key, shape the parameters and hand both to
 * job_log, or to job_log_local in one case, so storing, delivery and printing live in one place.
 * Delivery has two paths, a single live send and a batched push, and they meet in job_log: a push
 * can carry the record just stored, so confirmed_keys_ is consulted before the live send. A push
 * learns the service's run id, RunState keeps it, and a live send needs it.
 */
#include "jobs/job_log.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/backup_types.h"
#include "core/console_color.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "jobs/bulk_log_document.h"
#include "jobs/log_actions.h"
#include "jobs/run_settings.h"
#include "jobs/run_environment.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/trace_event.h"
#include "store/local_db.h"
#include "store/row.h"
#include "util/console_output.h"
#include "util/date_time.h"
#include "util/names.h"
#include "util/sizes.h"

namespace dorvex {

namespace {

using nlohmann::json;

// Returns the whole text when it has at most count characters. With count 2, the text "aéb" (bytes
// 61 C3 A9 62) is cut at index 3, which gives "aé".
std::string first_characters(const std::string& text, std::size_t count) {
  // Counted in code points, so a multi-byte character is never cut in half.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have 10 as their top two bits, so this test passes only for the
    // first byte of a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut waits for the start of the next character, so the trailing bytes of the last one
      // kept are still included.
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace

// The three services are held by reference and must outlive this object.
JobLog::JobLog(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment)
    : db_(db), service_(service), environment_(environment), console_(&std::cout) {}

JobLog::~JobLog() = default;

// --- Delivery ----------------------------------------------------------------------------------

LoggedRecord JobLog::add_log_info_to_local_db(RunState& run, std::string_view action_type, const LogParams& params,
                                              int severity) {
  LoggedRecord record;
  record.action_type = std::string(action_type);
  record.params = params;
  // The key is made here, before the insert, because the same key goes into the local row and to
  // the service. Bulk replies name records by it, which is how a confirmation finds its row.
  record.backup_log_key = get_uuid();
  // This insert has to come first: the parameters below are saved under the row id it returns.
  record.backup_log_id = db_.add_backup_log(run.required_backup_id(), action_type, severity, record.backup_log_key);
  Row row;
  // A parameter without text is still set, with an empty Value, so its name is not lost.
  for (const auto& [name, value] : params) row.set(name, value ? Value(*value) : Value());
  for (const Row& saved : db_.add_backup_log_params(record.backup_log_id, row)) {
    record.stored_params.emplace_back(saved.text("ParamName").value_or(""), saved.text("ParamValue"));
  }
  return record;
}

// Storing stays outside the try, so its failure reaches the caller, while a failed delivery is
// caught and the record is still returned.
LoggedRecord JobLog::job_log(RunState& run, std::string_view action_type, const LogParams& params, int severity) {
  LoggedRecord record = add_log_info_to_local_db(run, action_type, params, severity);
  try {
    // This call may itself push everything unsent, including the record stored just above. It also
    // answers true when that push failed; the live send then throws because the run id is still
    // empty, and the catch below handles it.
    if (check_and_synk_intensive_mode(run)) {
      // Example: the first record of an intensive run triggers a push that confirms its key, so it
      // is not sent again. The second record finds the run id already set, no push happens, its
      // new key is not in the list and it goes out live.
      const bool already_confirmed =
          std::find(confirmed_keys_.begin(), confirmed_keys_.end(), record.backup_log_key) != confirmed_keys_.end();
      if (!already_confirmed) send_log_info_to_remote_server(run, record, severity);
    }
  } catch (const std::exception& error) {
    // The record stays unsent: the bulk upload at the run's end delivers it.
    log_error(error, app_output("ERROR_SENDING_LOG"));
    // Printed without looking at is_console_mode, which governs only the record's own text below.
    print_color_text(std::string(app_output("ERROR_SENDING_LOG")) + " " + error.what(), ConsoleColor::RED, *console_);
  }
  if (run.is_console_mode) print_log_job_message(action_type, params);
  return record;
}

// Makes no service call at all, so the record gets its remote id only from a later push.
LoggedRecord JobLog::job_log_local(RunState& run, std::string_view action_type, const LogParams& params, int severity) {
  LoggedRecord record = add_log_info_to_local_db(run, action_type, params, severity);
  if (run.is_console_mode) print_log_job_message(action_type, params);
  return record;
}

// The result tells the mode, not whether the sync worked. Callers that need the service's run id
// must still test run.backup_remote_id.
bool JobLog::check_and_synk_intensive_mode(RunState& run) {
  if (!environment_.is_intensive_mode()) return false;
  if (!run.backup_remote_id) {
    // Cleared before the attempt, so it stays false even when the sync brings back no id.
    run.is_silent_mode = false;
    auto remote_id = try_sync_log_with_server(run, run.required_backup_id(), run.job_mode);
    // Without an id the field stays empty, and the next job_log call in intensive mode tries the
    // push again.
    if (remote_id) run.backup_remote_id = *remote_id;
  }
  return true;
}

void JobLog::send_log_info_to_remote_server(const RunState& run, const LoggedRecord& record, int severity) {
  // Without the service's run id the service cannot file the record; it waits for the bulk upload.
  if (!run.backup_remote_id) throw Error(app_output("MISSING_RUN_VALUE", "BackupRemoteId"));
  BackupLogRecord entry;
  entry.action_type = record.action_type;
  entry.created_time = epoch_milliseconds_now();
  entry.severity = severity;
  entry.backup_log_key = record.backup_log_key;
  for (const auto& [name, value] : record.params) entry.params.push_back({name, value});
  AppendLogRecordsBody body{*run.backup_remote_id, {entry}};
  ReplyEnvelope reply = service_.append_log_records(run.agent_key, body);
  // A refused reply becomes an exception, so the local row below is not marked and the record
  // remains available to a push.
  if (!reply.is_success) throw Error(reply.error_message);
  db_.update_backup_log_remote_id(record.backup_log_id, *run.backup_remote_id);
}

// An action key without a text for the locale is printed as the bare key.
void JobLog::print_log_job_message(std::string_view action_type, const LogParams& params) {
  auto pattern = log_action_text(action_type, config::LOCALE);
  const std::string text = pattern ? format_log_action(*pattern, params) : std::string(action_type);
  // Colour follows the key's spelling, not the severity: Job_RunError1 and Job_FinishedWithErrors1
  // print in red, Sql_VerifyDatabaseWarning1 does not. Renaming a key can therefore change its
  // colour.
  const bool is_error = action_type.find("Error") != std::string_view::npos;
  print_color_text(text, is_error ? ConsoleColor::RED : ConsoleColor::NONE, *console_);
}

// Writes the service's ids into the local rows, matching by key. remote_id is assigned last, so it
// keeps its old value if any step throws; updates made before the throw are not undone here.
std::size_t JobLog::update_backup_remote_id(const std::string& reply_data, const std::vector<std::string>& batch_keys,
                                            std::int64_t& remote_id) {
  std::size_t confirmed_in_batch = 0;
  try {
    const BulkLogReply reply = parse_bulk_log_reply(reply_data);
    db_.update_backup_remote_id_by_key(reply.backup_id, reply.backup_key);
    db_.mark_backup_as_sent(reply.backup_key);
    for (const auto& [id, key] : reply.logs) {
      db_.update_backup_log_remote_id_by_key(id, key);
      // Remembered even when the key is outside this batch, because job_log asks only whether the
      // service has the record.
      confirmed_keys_.push_back(key);
      // Only keys of the current batch count as progress. For a batch of a and b, a reply naming a
      // and c updates both named rows but adds 1.
      if (std::find(batch_keys.begin(), batch_keys.end(), key) != batch_keys.end()) ++confirmed_in_batch;
    }
    for (const auto& [id, key] : reply.object_results) db_.update_backup_object_result_remote_id(id, key);
    for (const auto& [id, key] : reply.objects) db_.update_backup_object_remote_id_by_key(id, key);
    remote_id = reply.backup_id;
  } catch (const std::exception& error) {
    trace_app_error(std::string(app_output("CANT_UPDATE_BACKUP_ID")) + " " + error.what());
    // Rethrown so that the push stops instead of building another batch on half-applied ids.
    throw;
  }
  return confirmed_in_batch;
}

std::optional<std::int64_t> JobLog::push_logs_to_server(std::int64_t backup_id, int run_mode) {
  return log_call(
      LogContract::Method, "JobLog.push_logs_to_server",
      [&]() -> std::optional<std::int64_t> {
        // The list describes the latest push only; keys from earlier ones are dropped here.
        confirmed_keys_.clear();
        std::optional<std::int64_t> result;
        int unconfirmed_uploads = 0;
        // Confirmed rows must drop out of the next batch for this loop to end, so each reply is
        // applied before another batch is built.
        while (auto batch = build_bulk_log_batch(db_, backup_id, run_mode)) {
          ReplyEnvelope reply = service_.upload_job_backup_x(batch->document);
          if (!reply.is_success) throw Error(app_output("FAILED_SEND_BACKUP_LOG", reply.error_message));
          const json& data = reply.data();
          // The reply data may be a JSON string holding the document or the document itself. A
          // string is taken raw, since dump would add quotes and escapes that the parser would
          // then see.
          const std::string text = data.is_string() ? data.get<std::string>() : data.dump();
          std::int64_t remote_id = 0;
          const std::size_t confirmed = update_backup_remote_id(text, batch->log_keys, remote_id);
          // Overwritten by every batch, so the last reply decides the returned id.
          result = remote_id;
          // A service that keeps answering without confirming the batch would make this loop
          // send the same records forever; they stay unsent for a later upload instead.
          if (confirmed == 0 && ++unconfirmed_uploads >= MAX_UNCONFIRMED_UPLOADS) {
            throw Error(app_output("BULK_LOG_NOT_CONFIRMED", backup_id, unconfirmed_uploads));
          }
          if (confirmed > 0) unconfirmed_uploads = 0;
        }
        return result;
      },
      backup_id, run_mode);
}

// No value can mean either that nothing was waiting or that the push failed; only the log tells
// them apart.
std::optional<std::int64_t> JobLog::try_sync_log_with_server(RunState& run, std::int64_t backup_id, int run_mode) {
  try {
    auto remote_id = push_logs_to_server(backup_id, run_mode);
    // The registry update is inside the try too, so its failure is logged and answered with no
    // value, just like a failed upload.
    if (remote_id && run.job_id) db_.update_process(environment_.process_id(), *run.job_id, *remote_id);
    return remote_id;
  } catch (const std::exception& error) {
    log_error(error, app_output("FAILED_SYNC_WITH_SERVER"));
    return std::nullopt;
  }
}

bool JobLog::is_cleanup_allowed(std::string_view backup_type, const std::optional<std::string>& output_file_name_format) {
  // Only an absent attribute is allowed outright. One that is present but empty matches neither
  // word below and gives false.
  if (!output_file_name_format) return true;
  // Log and incremental backups need the time in the name: "Date" gives false here but true for
  // the other backup types below. The comparison is exact, including case.
  if (backup_type == LOG_BACKUP_CONST || backup_type == INC_BACKUP_CONST) return *output_file_name_format == "DateAndTime";
  return *output_file_name_format == "DateAndTime" || *output_file_name_format == "Date";
}

// --- Log operations of the backup pipeline -------------------------------------------------------

LoggedRecord JobLog::start_backup_log(RunState& run, const RunSettings& settings) {
  const int mode = run.job_mode;
  // Any mode other than MANUAL and CLI is logged as a scheduled start.
  const char* key = mode == backup_job_mode::MANUAL ? "Job_Start5"
                    : mode == backup_job_mode::CLI  ? "Job_CliStart5"
                                                    : "Job_ScheduledStart5";
  std::string version = settings.client_version;
  // Both versions are shown only when they differ: settings with 1.2 under a program at 1.3 give
  // "1.2 (1.3)", equal ones give a single number.
  if (version != config::APP_VERSION) version += " (" + std::string(config::APP_VERSION) + ")";
  return job_log(run, key,
                 {{"BackupType", run.backup_type},
                  {"JobName", settings.job_name},
                  {"ClientName", settings.client_name},
                  {"ClientVersion", version},
                  {"UserFullName", settings.user_full_name}});
}

// Sizes go into records as approximate text, so the exact byte count cannot be read back from the
// log.
LoggedRecord JobLog::working_folders_log(RunState& run, const std::string& path_to_backup, std::int64_t free_space) {
  return job_log(run, "Job_LinuxJobWorkingFolders2",
                 {{"TempFolder", path_to_backup}, {"TempDriveFreeSpace", approximate_size(static_cast<double>(free_space))}});
}

LoggedRecord JobLog::backup_complete_log(RunState& run, const std::string& database, const std::string& backup_file_name,
                                  std::int64_t size) {
  return job_log(run, "Job_BackupDatabaseComplete3",
                 {{"Database", database}, {"Backup", backup_file_name}, {"Size", approximate_size(static_cast<double>(size))}});
}

// With encryption "AES256" the record says ArchiveEngine "AES256" and ArchiveEncryption "Enable";
// with an empty one it carries the engine's name and "Disabled".
LoggedRecord JobLog::compress_backup_log(RunState& run, const std::string& backup, const std::string& encryption,
                                         const std::string& engine) {
  // Named by the cipher the archive really gets; an archive without one is named by its archiver,
  // so a job's EncryptionMethod is never shown for an archive it did not encrypt.
  return job_log(run, "Job_CompressDatabaseBackup3",
                 {{"Backup", backup},
                  {"ArchiveEngine", encryption.empty() ? engine : encryption},
                  {"ArchiveEncryption", encryption.empty() ? "Disabled" : "Enable"}});
}

LoggedRecord JobLog::compress_backup_complete_log(RunState& run, const std::string& database, std::int64_t archive_size) {
  return job_log(run, "Job_CompressDatabaseBackupCompleted2",
                 {{"Database", database}, {"Volumes", approximate_size(static_cast<double>(archive_size))}});
}

LoggedRecord JobLog::compress_folder_backup_log(RunState& run, const std::string& engine, const std::string& path_to_backup) {
  return job_log(run, "Job_CompressFolderBackup2", {{"ArchiveEngine", engine}, {"Path", path_to_backup}});
}

LoggedRecord JobLog::compress_folder_backup_complete_log(RunState& run, const std::string& path,
                                                  const std::vector<std::string>& archive_file_names, std::int64_t total_size) {
  std::string volumes;
  // The comma depends on volumes being non-empty, so none leads the list. Names a.1 and a.2 give
  // "a.1,a.2", and the total size follows after " : ".
  for (const auto& name : archive_file_names) volumes += (volumes.empty() ? "" : ",") + name;
  volumes += " : " + approximate_size(static_cast<double>(total_size));
  return job_log(run, "Job_CompressFolderBackupCompleted2", {{"Path", path}, {"Volumes", volumes}});
}

LoggedRecord JobLog::folder_backup_log(RunState& run, const std::string& folder, const std::string& path_to_backup) {
  return job_log(run, "Job_BackupFolder2", {{"Folder", folder}, {"Path", path_to_backup}});
}

LoggedRecord JobLog::open_destination_connection_log(RunState& run, const std::string& destination, const std::string& configuration) {
  return job_log(run, "Dst_OpenConnection2",
                 {{"Destination", destination}, {"Configuration", configuration.empty() ? " " : configuration}});
}

// Unlike the open-connection record, an empty configuration is passed on unchanged here and in the
// close-connection record.
LoggedRecord JobLog::send_files_to_destination_log(RunState& run, const std::string& object_name, const std::string& destination,
                                            const std::string& configuration) {
  return job_log(run, "Dst_SendFilesToDestination3",
                 {{"ObjectName", object_name}, {"Destination", destination}, {"Configuration", configuration}});
}

LoggedRecord JobLog::progress_send_files_to_destination_log(RunState& run, const std::string& progress_upload, const std::string& speed) {
  return job_log(run, "Dst_SendFilesToDestinationProgress", {{"ProgressUpload", progress_upload}, {"Speed", speed}});
}

LoggedRecord JobLog::close_connection_destination_log(RunState& run, const std::string& destination, const std::string& configuration) {
  return job_log(run, "Dst_CloseConnection2", {{"Destination", destination}, {"Configuration", configuration}});
}

// File and LocalFile both receive the same name.
LoggedRecord JobLog::verify_file(RunState& run, const std::string& file_name) {
  return job_log(run, "Dst_VerifyFile2", {{"File", file_name}, {"LocalFile", file_name}});
}

LoggedRecord JobLog::verifying_file_failed(RunState& run, const std::string& error) {
  return job_log(run, "Sql_VerifyDatabaseWarning1", {{"Error", error}});
}

LoggedRecord JobLog::skip_backup_database(RunState& run, const std::string& database, const std::string& warning) {
  return job_log(run, "Job_SkipDatabaseBackup2", {{"Database", database}, {"Warning", warning}});
}

LoggedRecord JobLog::backup_type_changed(RunState& run, const std::string& database, const std::string& last_backup_type,
                                  const std::string& backup_type, int severity) {
  return job_log(run, "Job_ChangeBackupType4",
                 {{"LastBackupType", last_backup_type}, {"Database", database}, {"BackupType", backup_type}}, severity);
}

LoggedRecord JobLog::data_schema_has_changed(RunState& run, int severity) {
  // The parameter list is empty, so the record consists of its key and severity alone.
  return job_log(run, "Job_DataSchemaChanged", {}, severity);
}

// Logged under a key of the backup type change family, not under Job_DataSchemaChanged, with the
// reason in Error.
LoggedRecord JobLog::data_schema_has_changed_with_reason(RunState& run, const std::string& backup_type, const std::string& error,
                                                  const std::string& database, int severity) {
  return job_log(run, "Job_ChangeBackupType3", {{"BackupType", backup_type}, {"Error", error}, {"Database", database}},
                 severity);
}

// The three broken chain operations carry the same four parameters and differ in their key. Of
// them only this key contains "Error", so only this one prints in red, whatever severity is
// passed.
LoggedRecord JobLog::broken_chain_error(RunState& run, const std::string& code, const std::string& database,
                                 const std::string& last_backup_type, int severity) {
  return job_log(run, "Job_BrokenChainErrorMessage4",
                 {{"Code", code}, {"Database", database}, {"LastBackupType", last_backup_type}, {"AppName", "dorvex"}},
                 severity);
}

LoggedRecord JobLog::broken_chain_warning(RunState& run, const std::string& code, const std::string& database,
                                   const std::string& last_backup_type, int severity) {
  return job_log(run, "Job_BrokenChainWarningMessage4",
                 {{"Code", code}, {"Database", database}, {"LastBackupType", last_backup_type}, {"AppName", "dorvex"}},
                 severity);
}

LoggedRecord JobLog::broken_chain_change_backup_type(RunState& run, const std::string& code, const std::string& database,
                                              const std::string& last_backup_type, int severity) {
  return job_log(run, "Job_BrokenChainChangeBackupTypeMessage4",
                 {{"Code", code}, {"Database", database}, {"LastBackupType", last_backup_type}, {"AppName", "dorvex"}},
                 severity);
}

// Both outcomes are logged at the default Info severity; the key alone tells success from failure.
LoggedRecord JobLog::finish_job_log(RunState& run, bool success, const std::string& job_name) {
  return job_log(run, success ? "Job_FinishedSuccessfully1" : "Job_FinishedWithErrors1", {{"JobName", job_name}});
}

// --- Log operations of the lifecycle -----------------------------------------------------------

LoggedRecord JobLog::send_error_log(RunState& run, const std::string& error, int severity) {
  return job_log(run, "Job_RunError1", {{"Error", error}}, severity);
}

// Same key and parameters as send_error_log, but it never contacts the service, so it also starts
// no push.
LoggedRecord JobLog::send_error_log_local(RunState& run, const std::string& error, int severity) {
  return job_log_local(run, "Job_RunError1", {{"Error", error}}, severity);
}

LoggedRecord JobLog::cancel_job(RunState& run, const std::string& message, int severity) {
  return job_log(run, "Job_JobCancelled1", {{"Message", message}}, severity);
}

// --- Log operations of cleanup, scripts and destination tests ----------------------------------

LoggedRecord JobLog::cleanup_job_log(RunState& run, const std::string& job_name) {
  return job_log(run, "Cln_CleanupJob1", {{"JobName", job_name}});
}

LoggedRecord JobLog::delete_file(RunState& run, const std::string& file) { return job_log(run, "Dst_DeleteFile1", {{"File", file}}); }

LoggedRecord JobLog::file_is_not_found_at_destination(RunState& run, const std::string& files, int severity) {
  return job_log(run, "Cln_FileNotFound", {{"Files", files}}, severity);
}

LoggedRecord JobLog::folder_is_not_found_at_destination(RunState& run, const std::string& folder) {
  return job_log(run, "Cln_FolderNotFound", {{"Folder", folder}});
}

// The script text is recorded in full; only script output is shortened.
LoggedRecord JobLog::run_script_before_backup(RunState& run, const std::string& script) {
  return job_log(run, "Job_RunScriptBeforeBackup1", {{"Script", script}});
}

LoggedRecord JobLog::run_script_after_backup(RunState& run, const std::string& script) {
  return job_log(run, "Job_RunScriptAfterBackup1", {{"Script", script}});
}

// Keeps the first 250 characters and adds no sign that the rest was dropped.
LoggedRecord JobLog::run_job_sql_script_output(RunState& run, const std::string& output) {
  return job_log(run, "Job_SqlScriptOut2", {{"Text", first_characters(output, 250)}});
}

// Script and ExitCode are fixed words here, so only the output, cut to 250 characters, varies
// between these records.
LoggedRecord JobLog::run_job_bash_script_output(RunState& run, const std::string& output) {
  return job_log(run, "Job_ScriptOutput3",
                 {{"Script", "cmd"}, {"ExitCode", "Success"}, {"Output", first_characters(output, 250)}});
}

}  // namespace dorvex
