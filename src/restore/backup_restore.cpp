/*
 * Carries out one restore order sent by the service: it checks the parameters, fetches the list of
 * backups to replay, downloads their files, unpacks archives, and hands the backups to the DBMS
 * adapter in chain order, between two optional sets of SQL scripts. The chain vector carries the
 * state between the phases: the download fills local_files, unpacking replaces archive paths with
 * the unpacked ones, and the restore reads the result, so the phases cannot be reordered. A tracer
 * reports the start and end of each phase to the service. A failure inside the phases is reported,
 * the temporary folder and process record are cleaned up, and the error is raised again.
 */
#include "restore/backup_restore.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/agent_settings.h"
#include "config/permissions.h"
#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/server_kinds.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "dbms/dbms.h"
#include "destinations/destination.h"
#include "engine/archive_files.h"
#include "engine/working_folders.h"
#include "log/log.h"
#include "platform/process_title.h"
#include "restore/downloaded_file_check.h"
#include "restore/restore_chain.h"
#include "restore/restore_tracer.h"
#include "restore/service_names.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "store/row_json.h"
#include "util/catalog_lookup.h"
#include "util/strings.h"

namespace dorvex {
namespace {

using nlohmann::json;

// Treats a non-object, a missing key and a JSON null alike, as nullptr. The result points into
// object, so object must outlive it and stay unmodified while the pointer is in use.
const json* find_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent or null: nothing; a whole number or a numeric text: its value; anything else raises.
std::optional<std::int64_t> optional_integer(const json& params, const char* key) {
  if (!has_value(params, key)) return std::nullopt;
  if (std::optional<std::int64_t> value = integer_or_numeric_text(params, key)) return value;
  // The key has a value here but not a usable integer, so a malformed optional parameter stops the
  // order instead of passing as absent.
  throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
}

std::int64_t required_integer(const json& params, const char* key) {
  std::optional<std::int64_t> value = optional_integer(params, key);
  if (!value) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  return *value;
}

std::string required_text(const json& params, const char* key) {
  std::optional<std::string> value = text_value(params, key);
  if (!value) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  return std::move(*value);
}

// The size test must come first: without it the subtraction would wrap around for a text shorter
// than the tail.
bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The first part of a split archive, or an archive of its own.
bool needs_decompression(const std::vector<std::string>& files) {
  // One matching name is enough: for "db.zip01" and "db.zip00" the second decides. Without a first
  // part, is_archive judges the whole list.
  for (const std::string& file : files) {
    if (ends_with(file, "zip00") || ends_with(file, "7z00")) return true;
  }
  return is_archive(files);
}

// A script's lines: its Text as one text, or as a list of lines. Anything else (no Text, a number,
// a list holding something other than texts) raises RESTORE_SCRIPT_TEXT_INVALID.
std::vector<std::string> script_lines(const json& script) {
  const json* text = find_member(script, "Text");
  // A single text becomes one element, even when it contains line breaks; it is not split here.
  if (text && text->is_string()) return {text->get<std::string>()};
  std::vector<std::string> lines;
  if (text && text->is_array()) {
    for (const json& line : *text) {
      // Stopping early leaves lines shorter than the list, which the size comparison below
      // detects: ["a", 3] gives 1 against 2 and raises. An empty list gives 0 against 0 and is
      // returned as no lines.
      if (!line.is_string()) break;
      lines.push_back(line.get<std::string>());
    }
    if (lines.size() == text->size()) return lines;
  }
  // The script is cut to 200 bytes so that a huge one does not fill the message.
  throw Error(app_output("RESTORE_SCRIPT_TEXT_INVALID", script.dump().substr(0, 200)));
}

// A script's timeout in seconds: a number, or a decimal text; anything else, and 0, is no limit.
int script_timeout(const json& script) {
  const json* value = find_member(script, "Timeout");
  if (!value) return 0;
  if (value->is_number_integer()) return static_cast<int>(value->get<std::int64_t>());
  if (value->is_string()) {
    try {
      // stoi skips leading blanks and stops at the first non-digit, so "45 sec" gives 45. A text
      // without a leading number, or one too large for int, throws and ends as 0.
      return std::stoi(value->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return 0;
}

// The settings of the DBMS adapters for the restore's connection, read from its stored record.
DbmsSettings connection_settings(LocalDB& db, std::optional<std::int64_t> credential_id, const std::string& object_name) {
  std::optional<Row> agent = db.get_current_agent();
  if (!agent) throw Error(std::string(app_output("NO_REGISTERED_AGENT")));
  if (!credential_id) throw Error(app_output("MESSAGE_PARAMETER_MISSING", "JobCredentialsId"));
  std::optional<Row> connection = db.get_connection_by_job_cred_id(*credential_id);
  if (!connection) throw Error(app_output("CONNECTION_NOT_FOUND", *credential_id));
  const json row = row_to_json(*connection);
  json record = json::object();
  for (const char* key : {"ServerType", "ConnectionType", "Password", "Host", "SshHost", "SshPort", "SshUser",
                          "SshLocalMappedPort", "SshPassword", "Port", "User", "UseSsh"}) {
    auto it = row.find(key);
    // A column the row lacks is stored as null, so the record has all the listed keys whatever the
    // row holds.
    record[key] = it == row.end() ? json(nullptr) : *it;
  }
  // A connection kept for XtraBackup is a MySQL server whose backups that tool makes.
  if (connection->text("BackupUtil") == std::optional<std::string>(XTRABACKUP_CONST)) {
    record["ServerType"] = XTRABACKUP_CONST;
  }
  // Two values do not come from the connection: the tools' path belongs to the agent's record and
  // the object name to the restore order.
  record["UtilsPath"] = agent->text("UtilsPath").value_or("");
  record["ObjectName"] = object_name;
  return read_dbms_settings(record);
}

// The restore used when no restore_backup seam is set. It translates a step into the adapter's
// request; the backup type is not copied, because the caller has already put it into settings.
std::string default_restore(const DbmsSettings& settings, const RestoreStep& step, LocalDB& db, ProcessRunner& runner) {
  // The adapters restore one dump file; a backup of several files has no adapter here yet.
  if (step.path_to_backup.size() != 1) {
    throw Error(app_output("NOT_AVAILABLE_YET", "Restoring a backup of several files"));
  }
  RestoreRequest request;
  request.new_database_name = step.new_database_name;
  request.old_database_name = step.old_database_name;
  request.path_to_backup = step.path_to_backup.front();
  request.path_to_full_backup = step.path_to_full_backup;
  request.is_first_backup = step.is_first_backup;
  request.is_second_backup = step.is_second_backup;
  request.is_last_backup = step.is_last_backup;
  return DBMS(settings, runner).restore_backup(request, db);
}

}  // namespace

// clock_ is chosen from the member seams_ because the parameter has been moved from by then. This
// needs seams_ to be declared before clock_ in the class, since members are initialised in
// declaration order.
BackupRestore::BackupRestore(LocalDB& db, RemoteServerRequest& service, BackupRestoreSeams seams)
    : db_(db), service_(service), seams_(std::move(seams)), clock_(seams_.clock ? *seams_.clock : system_clock_instance()) {}

ProcessRunner& BackupRestore::runner() const { return seams_.runner ? *seams_.runner : default_process_runner(); }

json BackupRestore::get_backup_for_restore(std::int64_t backup_object_id, std::int64_t destination_id) {
  return log_call(LogContract::Method, "BackupRestore.get_backup_for_restore", [&] {
    // A refusal by the service becomes an Error carrying its message, so the caller sees data from
    // a successful reply only.
    ReplyEnvelope reply = service_.get_backups_for_restore(get_agent_key(), backup_object_id, destination_id);
    if (!reply.is_success) throw Error(app_output("FAILED_GET_BACKUP_OBJECT", reply.error_message));
    return reply.data();
  }, backup_object_id, destination_id);
}

void BackupRestore::handle_restore_message(const json& params) {
  log_call(LogContract::Method, "BackupRestore.handle_restore_message", [&] {
    // These parameters identify the restore for the tracer. A failure before the tracer exists is
    // raised to the caller without a failure report from here.
    const std::int64_t message_id = required_integer(params, "MessageId");
    const std::int64_t backup_object_id = required_integer(params, "BackupObjectId");
    const std::string object_name = required_text(params, "ObjectName");
    const std::optional<std::int64_t> credential_id = optional_integer(params, "JobCredentialsId");
    const json* destination_info = find_member(params, "DestinationInfo");
    if (!destination_info || !destination_info->is_object()) {
      throw Error(app_output("MESSAGE_PARAMETER_MISSING", "DestinationInfo"));
    }

    RestoreTracer tracer(service_, message_id, backup_object_id, object_name, credential_id);

    Permissions permissions(runner());
    WorkingFoldersOptions folder_options;
    folder_options.working_folder = seams_.working_folder;
    WorkingFolders folders(permissions, clock_, folder_options);
    // Stays empty until the folder has been created; clean_up tests this, so a failure before that
    // point removes no folder.
    std::string restore_folder;
    // A killed process never gets here: its folder waits for a later clean-up of temporary folders.
    auto clean_up = [&] {
      // Errors in the clean-up are logged and swallowed, so they cannot replace the restore error
      // being raised, nor turn a finished restore into a failed one.
      log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "BackupRestore.cleanup", [&] {
        db_.delete_process_by_pid(::getpid());
        if (!restore_folder.empty()) folders.remove_temp_resource(restore_folder);
      });
    };
    try {
      // For restore id 42 the process shows "Dorvex-restore-42-service". A title that cannot be
      // set is only logged and does not stop the restore.
      set_subservice_title("restore-" + std::to_string(tracer.restore_id()));
      db_.add_process(::getpid(), tracer.restore_id(), backup_object_id, process_types::RESTORE_BACKUP);

      // Everything the service sent that decides where files go is checked before any of them is written.
      checked_single_name(object_name, "database name");
      // Trimmed before it is registered, so the registered secret is exactly the text later used
      // for unpacking. Registering comes before the download and unpacking, whose messages could
      // contain it.
      const std::string password = trim_white_space(required_text(params, "ArchivesPassword"));
      register_secret(password);
      const std::int64_t destination_id = required_integer(*destination_info, "DestinationId");

      restore_folder = folders.create_temp_dir(std::to_string(message_id), OPERATION_SHORT_CODE_RESTORE);
      if (restore_folder.ends_with('/')) restore_folder.pop_back();

      std::vector<ChainBackup> chain =
          prepare_backup_objects(get_backup_for_restore(backup_object_id, destination_id), destination_id);

      tracer.download_start();
      const std::string download_folder = folders.create_sub_directory(restore_folder, object_name);
      download_backups(chain, *destination_info, download_folder);
      tracer.download_finish();

      tracer.uncompress_start();
      // The suffix keeps unpacked files apart from the downloads: object "sales" uses "sales" and
      // "sales_u". An unpacked file therefore cannot overwrite an archive still being read.
      const std::string uncompress_folder = folders.create_sub_directory(restore_folder, object_name + "_u");
      for (ChainBackup& backup : chain) {
        // A backup that is not an archive keeps its paths in the download folder and is restored
        // from there.
        if (!needs_decompression(backup.local_files)) continue;
        if (backup.password) register_secret(*backup.password);
        // A copy is needed because the next statement overwrites local_files, while the archive
        // names are still used for the error text and the removal.
        const std::vector<std::string> archives = backup.local_files;
        // A password stored with the backup wins over the order's ArchivesPassword, which is the
        // fallback.
        backup.local_files = decompress(archives, uncompress_folder, backup.password.value_or(password), runner());
        // A backup whose archive held nothing (or only names already unpacked) has nothing to restore.
        if (backup.local_files.empty()) throw Error(app_output("RESTORE_ARCHIVE_EMPTY", archives.front()));
        // Removing the archives after each backup, not at the end, limits the disk space taken by
        // packed and unpacked copies together.
        for (const std::string& archive : archives) folders.remove_temp_resource(archive);
      }
      tracer.uncompress_finish();

      tracer.restore_start();
      // The order's Scripts pointer refers into params, which outlives this call; without that
      // member it is nullptr and no scripts run.
      restore_backups(chain, Order{backup_object_id, object_name, credential_id, find_member(params, "Scripts")},
                      tracer.restore_id());
      tracer.restore_end();
    } catch (const std::exception& error) {
      const std::string text = error.what();
      try {
        tracer.failed(text);
      } catch (...) {
        clean_up();  // the service's refusal of the end report is raised in place of the error
        throw;
      }
      clean_up();
      throw;
    }
    clean_up();
  });  // the parameters hold the archive password and the destination's access: never logged
}

void BackupRestore::download_backups(std::vector<ChainBackup>& chain, const json& destination,
                                     const std::string& download_folder) {
  log_call(LogContract::Method, "BackupRestore.download_backups", [&] {
    const std::int64_t destination_id = required_integer(destination, "DestinationId");
    for (ChainBackup& backup : chain) {
      backup.local_files.clear();
      for (const ChainFile& file : backup.files) {
        // Each file gets its own adapter and connection, so one stale connection fails one file.
        json record = destination;
        // The backup's own folder replaces the path in a copy of the record, so backups of one
        // chain may lie in different folders and the caller's destination stays unchanged.
        record["DestinationPath"] = backup.folder;
        std::unique_ptr<DestinationAdapter> adapter = Destination().get_destination_instance(record);
        adapter->connect();
        adapter->download_file(file.file_name, download_folder + "/", file.out_id);
        // The file has already arrived, so a failure to close the connection is logged and does
        // not fail the restore.
        log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "BackupRestore.close_connection",
                                 [&] { adapter->close_connection(); });
        const std::string local_path = download_folder + "/" + file.file_name;
        // The path is added only after this check returns; if it throws, the whole restore stops
        // before anything is unpacked or sent to the database.
        check_downloaded_file(db_, StoredFileKey{destination_id, backup.folder, file.file_name, file.out_id},
                              local_path);
        backup.local_files.push_back(local_path);
      }
    }
  }, download_folder);
}

void BackupRestore::restore_backups(const std::vector<ChainBackup>& chain, const Order& order, std::int64_t restore_id) {
  log_call(LogContract::Method, "BackupRestore.restore_backups", [&] {
    const std::string& object_name = order.object_name;
    const DbmsSettings base = connection_settings(db_, order.credential_id, object_name);
    const json scripts = order.scripts ? *order.scripts : json::object();

    // Runs once, before the first backup; an error here leaves the database restore unstarted.
    execute_scripts(base, scripts, "ScriptsBefore");
    const bool xtrabackup_chain = base.connection.server_type == XTRABACKUP_CONST && chain.size() > 1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const ChainBackup& backup = chain[i];
      std::optional<std::string_view> type = get_backup_type_by_object_type(backup.object_type);
      if (!type) throw Error(app_output("RESTORE_UNKNOWN_BACKUP_TYPE", backup.object_type));
      RestoreStep step;
      // The incremental restore of XtraBackup replays the whole chain, the full backup first.
      step.backup_type = xtrabackup_chain && *type == FULL_BACKUP_CONST ? std::string(INC_BACKUP_CONST) : std::string(*type);
      step.new_database_name = object_name;
      step.old_database_name = backup.object_name;
      step.path_to_backup = backup.local_files;
      step.path_to_full_backup = chain.front().local_files;
      step.restore_id = restore_id;
      step.object_id = order.backup_object_id;
      // The flags can overlap: a chain of one is first and last, and in a chain of two the backup
      // at index 1 is second and last.
      step.is_first_backup = i == 0;
      step.is_second_backup = i == 1;
      step.is_last_backup = i + 1 == chain.size();
      // Each step changes its own copy, so base reaches the scripts afterwards without the backup
      // type of the last step.
      DbmsSettings settings = base;
      settings.run.backup_type = step.backup_type;
      if (seams_.restore_backup) seams_.restore_backup(settings, step);
      else default_restore(settings, step, db_, runner());
    }
    // Reached only when all steps have succeeded, because an error in the loop leaves the method.
    execute_scripts(base, scripts, "ScriptsAfter");
  }, restore_id);
}

std::string BackupRestore::execute_scripts(const DbmsSettings& settings, const json& scripts, const std::string& list_name) {
  return log_call(LogContract::Method, "BackupRestore.execute_scripts", [&] {
    std::string output;
    const json* list = find_member(scripts, list_name.c_str());
    // A missing list is normal and gives an empty output; a value that is not a list is treated
    // the same way.
    if (!list || !list->is_array()) return output;
    for (const json& script : *list) {
      const json* type = find_member(script, "ScriptType");
      // Entries of another type, or without an integer type, are passed over silently, before
      // their text is examined, so a malformed Text there raises nothing.
      if (!type || !type->is_number_integer() || type->get<std::int64_t>() != SQL_SCRIPT_TYPE) continue;
      const std::vector<std::string> lines = script_lines(script);
      // A script with nothing in it is not run: running only the agent's variable statements
      // would pass for the script having run.
      if (std::all_of(lines.begin(), lines.end(), [](const std::string& line) { return trim_white_space(line).empty(); }))
        continue;
      const int timeout = script_timeout(script);
      output += seams_.run_sql_script ? seams_.run_sql_script(settings, lines, timeout)
                                      : DBMS(settings, runner()).handle_scripts(lines, timeout, true);
    }
    // Printed in one piece after the last script, in list order; the flush pushes it out at once
    // instead of leaving it in the stream's buffer.
    std::cout << output << std::flush;
    return output;
  }, list_name);
}

}  // namespace dorvex
