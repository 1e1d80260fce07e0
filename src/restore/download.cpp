/*
 * Fetches the files of one backup object and reports progress in a fixed order. download_resource
 * gets the object's description, announces the download to obtain its id, then checks the names
 * and passes each file entry to download_file. That step builds the destination settings from the
 * local database, connects an adapter, and puts the transfer between a begin and an end report.
 * The download id ties the service reports to the local process record, so no per-file step can
 * run before it is known. Helpers raise on a bad reply, and download_resource turns such errors
 * into a failed end report once it holds the id.
 */
#include "restore/download.h"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "core/app_output.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "destinations/destination.h"
#include "log/log.h"
#include "restore/downloaded_file_check.h"
#include "restore/service_names.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "store/row_json.h"
#include "util/date_time.h"
#include "util/retry.h"

namespace dorvex {

using nlohmann::json;

namespace {

constexpr std::int64_t kDownloaded = 2;  // DOWNLOAD_STATUSES
constexpr std::int64_t kFailed = 3;
// Sent with every end report, for a failed download too, so the status and not the progress tells
// the outcome.
constexpr std::int64_t kFullProgress = 100;

// A whole-number member of a service reply (some replies carry ids as texts); anything else
// raises REPLY_BAD_MEMBER.
std::int64_t reply_integer(const json& data, const char* key) {
  if (auto number = fitting_integer_or_numeric_text(data, key)) return *number;
  throw Error(app_output("REPLY_BAD_MEMBER", key, "a whole number"));
}

// A whole-number parameter of the message.
std::int64_t message_integer(const json& params, const char* key) {
  // A missing parameter and an unusable one raise different errors; only the second quotes the
  // value received.
  if (!has_value(params, key)) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  if (auto number = fitting_integer_or_numeric_text(params, key)) return *number;
  throw Error(app_output("MESSAGE_PARAMETER_INVALID", key, json_text(params[key])));
}

// The object's Folder: null and absent both mean the destination's root.
std::string folder_of(const json& backup_object) {
  if (!has_value(backup_object, "Folder")) return "";
  auto folder = text_value(backup_object, "Folder");
  if (!folder) throw Error(app_output("REPLY_BAD_MEMBER", "Folder", "a text or null"));
  return checked_destination_folder(*folder);
}

// Returns a reference into backup_object, which must outlive it. An empty array is accepted: the
// download then ends as downloaded with no file fetched.
const json& file_infos_of(const json& backup_object) {
  auto it = backup_object.find("ObjectFileInfos");
  if (it == backup_object.end() || !it->is_array()) {
    throw Error(app_output("REPLY_BAD_MEMBER", "ObjectFileInfos", "an array"));
  }
  return *it;
}

std::string file_name_of(const json& file) {
  auto name = text_value(file, "FileName");
  if (!name) throw Error(app_output("REPLY_BAD_MEMBER", "FileName", "a text"));
  return checked_file_name(*name);
}

// OutId as text when the entry has one (some services number their objects).
OutId out_id_of(const json& file) {
  // No value leaves the id unset, while a number becomes its text, so 42 and "42" give the same
  // id.
  if (!has_value(file, "OutId")) return std::nullopt;
  if (auto id = text_or_number(file, "OutId")) return id;
  throw Error(app_output("REPLY_BAD_MEMBER", "OutId", "a text or null"));
}

// An empty folder stays empty, because adding a slash would turn a relative path into one at the
// filesystem root. "/data" becomes "/data/", and "/data/" is unchanged.
std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Turns a refusal into an exception carrying the service's text. Callers that read the reply's
// data call this first.
void require_success(const ReplyEnvelope& reply) {
  if (!reply.is_success) throw Error(reply.error_message);
}

}  // namespace

// The clock and random source are kept as references, like db and service, so whatever the seams
// point to must outlive this object.
Download::Download(LocalDB& db, RemoteServerRequest& service, DownloadSeams seams)
    : db_(db),
      service_(service),
      clock_(seams.clock ? *seams.clock : system_clock_instance()),
      random_(seams.random ? *seams.random : system_random_source()),
      limits_(seams.limits),
      make_adapter_(std::move(seams.make_adapter)) {
  if (!make_adapter_) {
    make_adapter_ = [](const DestinationSettings& settings) { return Destination().get_destination_instance(settings); };
  }
}

std::int64_t Download::now_ms() { return epoch_milliseconds_now(clock_); }

void Download::download_resource(const json& params, bool is_folder) {
  log_call(
      LogContract::Method, "Download.download_resource",
      [&] {
        auto agent = db_.get_current_agent();
        if (!agent) throw Error(std::string(app_output("UNREGISTERED_COMP")));
        const std::string agent_key = agent->text("AgentKey").value_or("");
        const std::int64_t backup_object_id = message_integer(params, "BackupObjectId");

        const json backup_object = get_backup_object(backup_object_id);
        // Read before the download is announced, since the failure report below needs it; a bad
        // value therefore raises while there is still nothing to close at the service.
        const std::int64_t archive_size = reply_integer(backup_object, "ArchiveSize");
        const std::string working_folder = db_.get_working_dir();
        const std::int64_t download_id = get_backup_download_id(params, working_folder, backup_object, is_folder);
        // Must be the same choice get_backup_download_id makes when it adds the process record,
        // because the record is deleted by id and type together.
        const std::int64_t process_type = is_folder ? process_types::DOWNLOAD_FOLDER : process_types::DOWNLOAD_BACKUP;

        try {
          // Every name the service sent is checked before the first byte is written: a bad
          // entry further down the list must not leave a half-fetched backup behind.
          const json& files = file_infos_of(backup_object);
          // Called only for the error it raises on a bad folder; the result is dropped here and
          // worked out again for each file.
          folder_of(backup_object);
          for (const json& file : files) file_name_of(file);

          // Files go one at a time in the reply's order, and the first error skips the rest.
          for (const json& file : files) download_file(agent_key, download_id, backup_object, file, working_folder);
          db_.delete_process(download_id, process_type);
          trace_end_download(agent_key, download_id, backup_object_id, kDownloaded, std::nullopt);
        } catch (const std::exception& error) {
          // The reason stays in the agent's log; the service only learns that the download failed.
          log_error(error, "Download.download_resource");
          // An error while deleting the record is logged and swallowed, so that the failed end
          // report is still sent.
          log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "Download.delete_process",
                                   [&] { db_.delete_process(download_id, process_type); });
          trace_end_download(agent_key, download_id, backup_object_id, kFailed, archive_size);
        }
      },
      params, is_folder);
}

void Download::download_file(const std::string& agent_key, std::int64_t download_id, const json& backup_object,
                             const json& file, const std::string& working_folder) {
  const std::string name = file_name_of(file);
  // Both ids are read before connecting, so a malformed entry fails without any destination call.
  const std::int64_t file_id = reply_integer(file, "BackupObjectFileId");
  const OutId out_id = out_id_of(file);

  const DestinationSettings settings = Destination(clock_).read_destination_settings(get_backup_settings(backup_object, name));
  // Each file gets its own adapter and connection, released when this function returns or raises.
  std::unique_ptr<DestinationAdapter> adapter = make_adapter_(settings);
  const DownloadLimits& l = limits_;
  // The limit applies to each attempt: with the defaults, 4 attempts of 120 seconds can take 480
  // seconds, plus the pauses.
  run_method_with_number_attempts_and_timeout([&] { adapter->connect(); }, l.attempts, l.connect_seconds,
                                              l.pause_seconds, clock_, random_);
  check_if_backup_exist_at_destination(*adapter, name, out_id);
  // The size comes from the destination, not from the service's reply, and the same number goes
  // into both the begin and the end report of the file.
  const std::int64_t size = run_method_with_number_attempts_and_timeout(
      [&] { return adapter->get_uploaded_file_size(name, out_id); }, l.attempts, l.check_seconds, l.pause_seconds,
      clock_, random_);
  trace_begin_download(agent_key, download_id, file_id, size);
  run_method_with_number_attempts_and_timeout([&] { adapter->download_file(name, working_folder, out_id); },
                                              l.attempts, l.download_seconds, l.pause_seconds, clock_, random_);
  const std::string local_path = with_slash(working_folder) + name;
  // An adapter call that returns without error is not taken as proof that the file arrived.
  check_if_file_exist_locally(local_path);
  // The digest is looked up by destination, checked folder, name and outer id together, so these
  // must equal the values it was stored under.
  const StoredFileKey stored{reply_integer(backup_object, "DestinationId"), folder_of(backup_object), name, out_id};
  // The result is ignored on purpose: false means that no digest is recorded, and the download
  // goes on. A mismatch raises, so the file is never reported as downloaded.
  check_downloaded_file(db_, stored, local_path);
  trace_end_file_download(agent_key, download_id, file_id, size);
}

json Download::get_backup_object(std::int64_t backup_object_id) {
  // The object may carry its archive password: kept out of the exit line.
  json backup_object;
  log_call(
      LogContract::Method, "Download.get_backup_object",
      [&] {
        ReplyEnvelope reply = service_.get_backup_object_info(backup_object_id);
        require_success(reply);
        // Later steps look up members by key, which needs an object.
        if (!reply.data().is_object()) throw Error(app_output("REPLY_BAD_MEMBER", "Data", "an object"));
        backup_object = reply.data();
      },
      backup_object_id);
  return backup_object;
}

std::int64_t Download::get_backup_download_id(const json& params, const std::string& working_folder,
                                              const json& backup_object, bool is_folder) {
  return log_call(
      LogContract::Method, "Download.get_backup_download_id",
      [&] {
        const std::int64_t backup_object_id = message_integer(params, "BackupObjectId");
        ReplyEnvelope reply = service_.begin_download(message_integer(params, "MessageId"), backup_object_id,
                                                      working_folder, reply_integer(backup_object, "ArchiveSize"),
                                                      now_ms());
        require_success(reply);
        const std::int64_t download_id = reply_integer(reply.data(), "DownloadId");
        // Added only now because the record is keyed by the id the service has just assigned.
        db_.add_process(::getpid(), download_id, backup_object_id,
                        is_folder ? process_types::DOWNLOAD_FOLDER : process_types::DOWNLOAD_BACKUP);
        return download_id;
      },
      working_folder, is_folder);
}

json Download::get_backup_settings(const json& backup_object, const std::string& file_name) {
  // The record carries the destination's credentials: built outside the logged body so that
  // the exit line does not print it.
  json record;
  log_call(
      LogContract::Method, "Download.get_backup_settings",
      [&] {
        const std::int64_t destination_id = reply_integer(backup_object, "DestinationId");
        // The service names only the destination's id; the access data comes from the agent's own
        // database, so a destination unknown there ends the download.
        auto row = db_.get_destination_by_id(destination_id);
        if (!row) throw Error(app_output("DOWNLOAD_DESTINATION_NOT_FOUND", destination_id));
        const json stored = row_to_json(*row);
        record = json::object();
        record["FileName"] = file_name;
        record["ArchiveSize"] = reply_integer(backup_object, "ArchiveSize");
        record["Folder"] = backup_object.contains("Folder") ? backup_object["Folder"] : json(nullptr);
        record["DestinationId"] = destination_id;
        // A column the row lacks is stored as null, so the record always has the same keys.
        for (const char* key : {"DestinationType", "AccessInfo", "DestinationSettings", "DestinationName"}) {
          record[key] = stored.contains(key) ? stored[key] : json(nullptr);
        }
        // Holds the checked folder, with null turned into "", whereas Folder above keeps the
        // reply's value as received.
        record["DestinationPath"] = folder_of(backup_object);
      },
      file_name);
  return record;
}

void Download::check_if_backup_exist_at_destination(DestinationAdapter& adapter, const std::string& file_name,
                                                    const OutId& out_id) {
  log_call(
      LogContract::Method, "Download.check_if_backup_exist_at_destination",
      [&] {
        const bool exists = run_method_with_number_attempts_and_timeout(
            [&] { return adapter.is_file_exist(file_name, out_id); }, limits_.attempts, limits_.check_seconds,
            limits_.pause_seconds, clock_, random_);
        if (!exists) throw Error(app_output("FILE_NOT_EXISTS_DEST", file_name));
      },
      file_name, out_id);
}

void Download::check_if_file_exist_locally(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing here. A path whose
  // status cannot be read counts as missing.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    throw Error(app_output("FILE_NOT_EXISTS", path));
  }
}

void Download::trace_begin_download(const std::string& agent_key, std::int64_t download_id, std::int64_t file_id,
                                    std::int64_t size) {
  require_success(service_.begin_file_download(agent_key, download_id, file_id, size, now_ms()));
}

void Download::trace_end_file_download(const std::string& agent_key, std::int64_t download_id, std::int64_t file_id,
                                       std::int64_t size) {
  require_success(
      service_.end_file_download(agent_key, download_id, file_id, kFullProgress, size, kDownloaded, "", now_ms()));
}

void Download::trace_end_download(const std::string& agent_key, std::int64_t download_id,
                                  std::int64_t backup_object_id, std::int64_t status,
                                  std::optional<std::int64_t> total_size) {
  require_success(
      service_.end_download(agent_key, download_id, backup_object_id, status, kFullProgress, total_size, now_ms()));
}

}  // namespace dorvex
