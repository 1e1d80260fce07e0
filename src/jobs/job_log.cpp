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

std::string size_text(const json& record, std::string_view key) {
  auto it = record.find(key);
  double bytes = 0;
  if (it != record.end() && it->is_number()) bytes = it->get<double>();
  return approximate_size(bytes);
}

json params_json(const LogParams& params) {
  json list = json::array();
  for (const auto& [name, value] : params) list.push_back(json::array({name, value ? json(*value) : json(nullptr)}));
  return list;
}

std::string first_characters(const std::string& text, std::size_t count) {
  // Counted in code points, so a multi-byte character is never cut in half.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace

JobLog::JobLog(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment)
    : db_(db), service_(service), environment_(environment), console_(&std::cout) {}

JobLog::~JobLog() = default;

// --- Delivery ----------------------------------------------------------------------------------

json& JobLog::add_log_info_to_local_db(json& record, std::string_view action_type, const LogParams& params,
                                       int severity) {
  record["ActionType"] = std::string(action_type);
  record["LogParams"] = params_json(params);
  record["BackupLogKey"] = get_uuid();
  const std::int64_t log_id =
      db_.add_backup_log(required_integer_value(record, "BackupId"), action_type, severity, lenient_text(record, "BackupLogKey"));
  record["BackupLogId"] = log_id;
  Row row;
  for (const auto& [name, value] : params) row.set(name, value ? Value(*value) : Value());
  json stored = json::array();
  for (const Row& saved : db_.add_backup_log_params(log_id, row)) {
    auto value = saved.text("ParamValue");
    stored.push_back({{"ParamName", saved.text("ParamName").value_or("")},
                      {"ParamValue", value ? json(*value) : json(nullptr)}});
  }
  record["BackupLogParamRecords"] = std::move(stored);
  return record;
}

json& JobLog::job_log(json& record, std::string_view action_type, const LogParams& params, int severity) {
  add_log_info_to_local_db(record, action_type, params, severity);
  try {
    if (check_and_synk_intensive_mode(record)) {
      const std::string key = lenient_text(record, "BackupLogKey");
      const bool already_confirmed = std::find(confirmed_keys_.begin(), confirmed_keys_.end(), key) != confirmed_keys_.end();
      if (!already_confirmed) send_log_info_to_remote_server(record, params, severity);
    }
  } catch (const std::exception& error) {
    // The record stays unsent: the bulk upload at the run's end delivers it.
    log_error(error, app_output("ERROR_SENDING_LOG"));
    print_color_text(std::string(app_output("ERROR_SENDING_LOG")) + " " + error.what(), ConsoleColor::RED, *console_);
  }
  if (strict_true(record, "IsConsoleMode")) print_log_job_message(action_type, params);
  return record;
}

json& JobLog::job_log_local(json& record, std::string_view action_type, const LogParams& params, int severity) {
  add_log_info_to_local_db(record, action_type, params, severity);
  if (strict_true(record, "IsConsoleMode")) print_log_job_message(action_type, params);
  return record;
}

bool JobLog::check_and_synk_intensive_mode(json& record) {
  if (!environment_.is_intensive_mode()) return false;
  if (!integer_value(record, "BackupRemoteId")) {
    record["IsSilentMode"] = false;
    auto remote_id = try_sync_log_with_server(record, required_integer_value(record, "BackupId"),
                                              static_cast<int>(integer_value(record, "JobMode").value_or(backup_job_mode::MANUAL)));
    if (remote_id) record["BackupRemoteId"] = *remote_id;
  }
  return true;
}

void JobLog::send_log_info_to_remote_server(json& record, const LogParams& params, int severity) {
  auto remote_id = integer_value(record, "BackupRemoteId");
  // Without the service's run id the service cannot file the record; it waits for the bulk upload.
  if (!remote_id) throw Error(app_output("MISSING_RUN_VALUE", "BackupRemoteId"));
  BackupLogRecord entry;
  entry.action_type = lenient_text(record, "ActionType");
  entry.created_time = epoch_milliseconds_now();
  entry.severity = severity;
  entry.backup_log_key = lenient_text(record, "BackupLogKey");
  for (const auto& [name, value] : params) entry.params.push_back({name, value});
  AppendLogRecordsBody body{*remote_id, {entry}};
  ReplyEnvelope reply = service_.append_log_records(lenient_text(record, "AgentKey"), body);
  if (!reply.is_success) throw Error(reply.error_message);
  db_.update_backup_log_remote_id(required_integer_value(record, "BackupLogId"), *remote_id);
}

void JobLog::print_log_job_message(std::string_view action_type, const LogParams& params) {
  auto pattern = log_action_text(action_type, config::LOCALE);
  const std::string text = pattern ? format_log_action(*pattern, params) : std::string(action_type);
  const bool is_error = action_type.find("Error") != std::string_view::npos;
  print_color_text(text, is_error ? ConsoleColor::RED : ConsoleColor::NONE, *console_);
}

std::size_t JobLog::update_backup_remote_id(const std::string& reply_data, const std::vector<std::string>& batch_keys,
                                            std::int64_t& remote_id) {
  std::size_t confirmed_in_batch = 0;
  try {
    const BulkLogReply reply = parse_bulk_log_reply(reply_data);
    db_.update_backup_remote_id_by_key(reply.backup_id, reply.backup_key);
    db_.mark_backup_as_sent(reply.backup_key);
    for (const auto& [id, key] : reply.logs) {
      db_.update_backup_log_remote_id_by_key(id, key);
      confirmed_keys_.push_back(key);
      if (std::find(batch_keys.begin(), batch_keys.end(), key) != batch_keys.end()) ++confirmed_in_batch;
    }
    for (const auto& [id, key] : reply.object_results) db_.update_backup_object_result_remote_id(id, key);
    for (const auto& [id, key] : reply.objects) db_.update_backup_object_remote_id_by_key(id, key);
    remote_id = reply.backup_id;
  } catch (const std::exception& error) {
    trace_app_error(std::string(app_output("CANT_UPDATE_BACKUP_ID")) + " " + error.what());
    throw;
  }
  return confirmed_in_batch;
}

std::optional<std::int64_t> JobLog::push_logs_to_server(std::int64_t backup_id, int run_mode) {
  return log_call(
      LogContract::Method, "JobLog.push_logs_to_server",
      [&]() -> std::optional<std::int64_t> {
        confirmed_keys_.clear();
        std::optional<std::int64_t> result;
        int unconfirmed_uploads = 0;
        while (auto batch = build_bulk_log_batch(db_, backup_id, run_mode)) {
          ReplyEnvelope reply = service_.upload_job_backup_x(batch->document);
          if (!reply.is_success) throw Error(app_output("FAILED_SEND_BACKUP_LOG", reply.error_message));
          const json& data = reply.data();
          const std::string text = data.is_string() ? data.get<std::string>() : data.dump();
          std::int64_t remote_id = 0;
          const std::size_t confirmed = update_backup_remote_id(text, batch->log_keys, remote_id);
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

std::optional<std::int64_t> JobLog::try_sync_log_with_server(json& record, std::int64_t backup_id, int run_mode) {
  try {
    auto remote_id = push_logs_to_server(backup_id, run_mode);
    auto job_id = integer_value(record, "JobId");
    if (remote_id && job_id) db_.update_process(environment_.process_id(), *job_id, *remote_id);
    return remote_id;
  } catch (const std::exception& error) {
    log_error(error, app_output("FAILED_SYNC_WITH_SERVER"));
    return std::nullopt;
  }
}

bool JobLog::is_cleanup_allowed(std::string_view backup_type, const std::optional<std::string>& output_file_name_format) {
  if (!output_file_name_format) return true;
  if (backup_type == LOG_BACKUP_CONST || backup_type == INC_BACKUP_CONST) return *output_file_name_format == "DateAndTime";
  return *output_file_name_format == "DateAndTime" || *output_file_name_format == "Date";
}

// --- Log operations of the backup pipeline -------------------------------------------------------

json& JobLog::start_backup_log(json& record) {
  const auto mode = integer_value(record, "JobMode").value_or(0);
  const char* key = mode == backup_job_mode::MANUAL ? "Job_Start5"
                    : mode == backup_job_mode::CLI  ? "Job_CliStart5"
                                                    : "Job_ScheduledStart5";
  std::string version = lenient_text(record, "ClientVersion");
  if (version != config::APP_VERSION) version += " (" + std::string(config::APP_VERSION) + ")";
  return job_log(record, key,
                 {{"BackupType", lenient_text(record, "BackupType")},
                  {"JobName", lenient_text(record, "JobName")},
                  {"ClientName", lenient_text(record, "ClientName")},
                  {"ClientVersion", version},
                  {"UserFullName", lenient_text(record, "UserFullName")}});
}

json& JobLog::working_folders_log(json& record) {
  return job_log(record, "Job_LinuxJobWorkingFolders2",
                 {{"TempFolder", lenient_text(record, "PathToBackup")}, {"TempDriveFreeSpace", size_text(record, "FreeFolderSpace")}});
}

json& JobLog::backup_complete_log(json& record, const std::string& database, const std::string& backup_file_name,
                                  std::int64_t size) {
  return job_log(record, "Job_BackupDatabaseComplete3",
                 {{"Database", database}, {"Backup", backup_file_name}, {"Size", approximate_size(static_cast<double>(size))}});
}

json& JobLog::compress_backup_log(json& record, const std::string& backup, const std::string& encryption) {
  // Named by the cipher the archive really gets; an archive without one is named by its archiver,
  // so a job's EncryptionMethod is never shown for an archive it did not encrypt.
  return job_log(record, "Job_CompressDatabaseBackup3",
                 {{"Backup", backup},
                  {"ArchiveEngine", encryption.empty() ? lenient_text(record, "CompressionEngine") : encryption},
                  {"ArchiveEncryption", encryption.empty() ? "Disabled" : "Enable"}});
}

json& JobLog::compress_backup_complete_log(json& record, const std::string& database, std::int64_t archive_size) {
  return job_log(record, "Job_CompressDatabaseBackupCompleted2",
                 {{"Database", database}, {"Volumes", approximate_size(static_cast<double>(archive_size))}});
}

json& JobLog::compress_folder_backup_log(json& record) {
  return job_log(record, "Job_CompressFolderBackup2",
                 {{"ArchiveEngine", lenient_text(record, "CompressionEngineFolder")}, {"Path", lenient_text(record, "PathToBackup")}});
}

json& JobLog::compress_folder_backup_complete_log(json& record, const std::string& path,
                                                  const std::vector<std::string>& archive_file_names, std::int64_t total_size) {
  std::string volumes;
  for (const auto& name : archive_file_names) volumes += (volumes.empty() ? "" : ",") + name;
  volumes += " : " + approximate_size(static_cast<double>(total_size));
  return job_log(record, "Job_CompressFolderBackupCompleted2", {{"Path", path}, {"Volumes", volumes}});
}

json& JobLog::folder_backup_log(json& record, const std::string& folder) {
  return job_log(record, "Job_BackupFolder2", {{"Folder", folder}, {"Path", lenient_text(record, "PathToBackup")}});
}

json& JobLog::open_destination_connection_log(json& record, const std::string& destination, const std::string& configuration) {
  return job_log(record, "Dst_OpenConnection2",
                 {{"Destination", destination}, {"Configuration", configuration.empty() ? " " : configuration}});
}

json& JobLog::send_files_to_destination_log(json& record, const std::string& object_name, const std::string& destination,
                                            const std::string& configuration) {
  return job_log(record, "Dst_SendFilesToDestination3",
                 {{"ObjectName", object_name}, {"Destination", destination}, {"Configuration", configuration}});
}

json& JobLog::progress_send_files_to_destination_log(json& record, const std::string& progress_upload, const std::string& speed) {
  return job_log(record, "Dst_SendFilesToDestinationProgress", {{"ProgressUpload", progress_upload}, {"Speed", speed}});
}

json& JobLog::close_connection_destination_log(json& record, const std::string& destination, const std::string& configuration) {
  return job_log(record, "Dst_CloseConnection2", {{"Destination", destination}, {"Configuration", configuration}});
}

json& JobLog::verify_file(json& record, const std::string& file_name) {
  return job_log(record, "Dst_VerifyFile2", {{"File", file_name}, {"LocalFile", file_name}});
}

json& JobLog::verifying_file_failed(json& record, const std::string& error) {
  return job_log(record, "Sql_VerifyDatabaseWarning1", {{"Error", error}});
}

json& JobLog::skip_backup_database(json& record, const std::string& database, const std::string& warning) {
  return job_log(record, "Job_SkipDatabaseBackup2", {{"Database", database}, {"Warning", warning}});
}

json& JobLog::backup_type_changed(json& record, const std::string& database, const std::string& last_backup_type,
                                  const std::string& backup_type, int severity) {
  return job_log(record, "Job_ChangeBackupType4",
                 {{"LastBackupType", last_backup_type}, {"Database", database}, {"BackupType", backup_type}}, severity);
}

json& JobLog::data_schema_has_changed(json& record, int severity) {
  return job_log(record, "Job_DataSchemaChanged", {}, severity);
}

json& JobLog::data_schema_has_changed_with_reason(json& record, const std::string& backup_type, const std::string& error,
                                                  const std::string& database, int severity) {
  return job_log(record, "Job_ChangeBackupType3", {{"BackupType", backup_type}, {"Error", error}, {"Database", database}},
                 severity);
}

json& JobLog::broken_chain_error(json& record, const std::string& code, const std::string& database,
                                 const std::string& last_backup_type, int severity) {
  return job_log(record, "Job_BrokenChainErrorMessage4",
                 {{"Code", code}, {"Database", database}, {"LastBackupType", last_backup_type}, {"AppName", "dorvex"}},
                 severity);
}

json& JobLog::broken_chain_warning(json& record, const std::string& code, const std::string& database,
                                   const std::string& last_backup_type, int severity) {
  return job_log(record, "Job_BrokenChainWarningMessage4",
                 {{"Code", code}, {"Database", database}, {"LastBackupType", last_backup_type}, {"AppName", "dorvex"}},
                 severity);
}

json& JobLog::broken_chain_change_backup_type(json& record, const std::string& code, const std::string& database,
                                              const std::string& last_backup_type, int severity) {
  return job_log(record, "Job_BrokenChainChangeBackupTypeMessage4",
                 {{"Code", code}, {"Database", database}, {"LastBackupType", last_backup_type}, {"AppName", "dorvex"}},
                 severity);
}

json& JobLog::finish_job_log(json& record, bool success) {
  return job_log(record, success ? "Job_FinishedSuccessfully1" : "Job_FinishedWithErrors1",
                 {{"JobName", lenient_text(record, "JobName")}});
}

// --- Log operations of the lifecycle -----------------------------------------------------------

json& JobLog::send_error_log(json& record, const std::string& error, int severity) {
  return job_log(record, "Job_RunError1", {{"Error", error}}, severity);
}

json& JobLog::send_error_log_local(json& record, const std::string& error, int severity) {
  return job_log_local(record, "Job_RunError1", {{"Error", error}}, severity);
}

json& JobLog::cancel_job(json& record, const std::string& message, int severity) {
  return job_log(record, "Job_JobCancelled1", {{"Message", message}}, severity);
}

// --- Log operations of cleanup, scripts and destination tests ----------------------------------

json& JobLog::cleanup_job_log(json& record, const std::string& job_name) {
  return job_log(record, "Cln_CleanupJob1", {{"JobName", job_name}});
}

json& JobLog::delete_file(json& record, const std::string& file) { return job_log(record, "Dst_DeleteFile1", {{"File", file}}); }

json& JobLog::file_is_not_found_at_destination(json& record, const std::string& files, int severity) {
  return job_log(record, "Cln_FileNotFound", {{"Files", files}}, severity);
}

json& JobLog::folder_is_not_found_at_destination(json& record, const std::string& folder) {
  return job_log(record, "Cln_FolderNotFound", {{"Folder", folder}});
}

json& JobLog::run_script_before_backup(json& record, const std::string& script) {
  return job_log(record, "Job_RunScriptBeforeBackup1", {{"Script", script}});
}

json& JobLog::run_script_after_backup(json& record, const std::string& script) {
  return job_log(record, "Job_RunScriptAfterBackup1", {{"Script", script}});
}

json& JobLog::run_job_sql_script_output(json& record, const std::string& output) {
  return job_log(record, "Job_SqlScriptOut2", {{"Text", first_characters(output, 250)}});
}

json& JobLog::run_job_bash_script_output(json& record, const std::string& output) {
  return job_log(record, "Job_ScriptOutput3",
                 {{"Script", "cmd"}, {"ExitCode", "Success"}, {"Output", first_characters(output, 250)}});
}

}  // namespace dorvex
