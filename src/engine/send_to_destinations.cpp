#include "engine/send_to_destinations.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "destinations/destination.h"
#include "destinations/destination_kinds.h"
#include "engine/object_results.h"
#include "engine/upload_digests.h"
#include "log/log.h"
#include "store/local_db.h"
#include "util/sizes.h"

namespace dorvex {

using nlohmann::json;

namespace {

bool takes_object_type(const json& settings, std::int64_t object_type) {
  auto types = settings.find("SendBackupTypes");
  if (types == settings.end() || types->is_null()) return true;
  if (!types->is_array()) return false;
  for (const json& type : *types) {
    if (type.is_number_integer() && type.get<std::int64_t>() == object_type) return true;
    if (type.is_string() && type.get<std::string>() == std::to_string(object_type)) return true;
  }
  return false;
}

// Closes the session when an upload step fails half-way; the step's own error is what counts.
class SessionCloser {
 public:
  explicit SessionCloser(DestinationAdapter& adapter) : adapter_(adapter) {}
  ~SessionCloser() {
    if (!armed_) return;
    log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "BackupSender.close_after_failure",
                             [&] { adapter_.close_connection(); });
  }
  SessionCloser(const SessionCloser&) = delete;
  SessionCloser& operator=(const SessionCloser&) = delete;
  void disarm() { armed_ = false; }

 private:
  DestinationAdapter& adapter_;
  bool armed_ = true;
};

}  // namespace

void BackupSender::send_object_result(json& result) {
  json send = send_record_of(result);
  json destinations = json::array();
  SendOutcome outcome = send_backup_to_destinations(send, destinations);
  result["backup_files"] = send["backup_files"];
  result["destinations"] = std::move(destinations);
  if (outcome.attempted && !outcome.delivered) set_object_success(result, false);
}

SendOutcome BackupSender::send_backup_to_destinations(json& send_record, json& destinations_out) {
  json& record = run_.record();
  auto destinations = record.find("Destinations");
  if (destinations == record.end() || !destinations->is_array() || destinations->empty()) {
    throw Error(std::string(app_output("NO_CORRECT_DESTINATIONS")));
  }
  const std::int64_t job_id = integer_value(record, "JobId").value_or(0);
  const std::int64_t object_type = integer_value(send_record, "object_type").value_or(0);
  const bool is_double = !true_or_nonzero_integer(send_record, "is_not_double_backup");
  json& files = send_record["backup_files"];
  UploadDigests digests(run_.db, files.size());
  SendOutcome outcome;
  bool sent = false;
  for (const json& item : *destinations) {
    json entry = item;
    entry["is_success"] = false;
    const json& settings = entry["settings"];
    const std::int64_t destination_id = integer_value(entry, "destination_id").value_or(0);
    const bool is_extreme = integer_value(entry, "is_extreme").value_or(0) == 1;
    std::vector<std::size_t> handled;
    try {
      if (takes_object_type(settings, object_type) && (!sent || !is_extreme)) {
        outcome.attempted = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
          JobDestinationEntry fresh = run_.job.settings().get_destination_settings_by_job_id(job_id, destination_id);
          json& file = files[i];
          if (!is_double) {
            OutId out_id = send_backup_to_destination(file.at("name").get<std::string>(), destination_id, fresh,
                                                      file.at("path_to_file").get<std::string>());
            file["outid"] = out_id ? json(*out_id) : json(nullptr);
            record_digest(digests, i, file, destination_id, lenient_text(settings, "DestinationPath"), out_id);
          }
          handled.push_back(i);
        }
        sent = true;
        outcome.delivered = true;
      }
      entry["is_success"] = true;
    } catch (const std::exception& error) {
      const std::string kind(destination_display_name(integer_value(settings, "DestinationType").value_or(0)));
      run_.job.catch_job_error(app_output("FAILED_SEND_TO_DESTINATION", kind, error.what()));
    }
    if (!handled.empty()) {
      // Only the files this destination actually holds are recorded as being there.
      NewBackupObject object = run_.db.add_backup_object(record, send_record, entry, entry["is_success"].get<bool>());
      for (std::size_t i : handled) {
        const json& file = files[i];
        std::optional<std::string> out_id;
        if (file.contains("outid") && file["outid"].is_string()) out_id = file["outid"].get<std::string>();
        run_.db.add_backup_object_file(object.backup_object_id, file.at("name").get<std::string>(), true,
                                       file.value("size", std::int64_t{0}),
                                       out_id ? std::optional<std::string_view>(*out_id) : std::nullopt);
      }
    }
    destinations_out.push_back(std::move(entry));
  }
  return outcome;
}

void BackupSender::record_digest(UploadDigests& digests, std::size_t index, const json& file,
                                 std::int64_t destination_id, const std::string& folder, const OutId& out_id) {
  const std::string name = file.at("name").get<std::string>();
  try {
    digests.record(index, file.at("path_to_file").get<std::string>() + name,
                   StoredFileKey{destination_id, folder, name, out_id});
  } catch (const std::exception& error) {
    // The file is stored all the same; only the check of a later download is lost.
    run_.job.catch_job_warning(app_output("FAILED_RECORD_FILE_DIGEST", name, error.what()));
  }
}

OutId BackupSender::send_backup_to_destination(const std::string& file_name, std::int64_t destination_id,
                                               JobDestinationEntry& destination, const std::string& local_folder) {
  json& record = run_.record();
  const json& settings = *destination.settings;
  const std::int64_t kind = destination_type_of(settings);
  const std::string display(destination_display_name(kind));
  const std::string path = lenient_text(settings, "DestinationPath");
  DestinationAdapter& adapter = *destination.instance;
  Clock& clock = run_.options.the_clock();

  run_.log().open_destination_connection_log(record, display, path);
  run_.calls.connect(adapter);
  SessionCloser closer(adapter);

  run_.log().send_files_to_destination_log(record, file_name, display, path);
  const auto started = clock.now();
  const OutId out_id = run_.calls.upload(adapter, local_folder, file_name);
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
  if (seconds <= 0) seconds = 1;
  std::error_code size_error;
  const auto file_size = std::filesystem::file_size(local_folder + file_name, size_error);
  const double bytes = size_error ? 0.0 : static_cast<double>(file_size);
  run_.log().progress_send_files_to_destination_log(record, "100", approximate_size(bytes / seconds) + "/s");

  if (true_or_nonzero_integer(settings, "VerifyFile")) verify_upload(file_name, destination_id, kind, adapter, out_id);

  run_.log().close_connection_destination_log(record, display, path);
  closer.disarm();
  run_.calls.close(adapter);
  return out_id;
}

void BackupSender::verify_upload(const std::string& file_name, std::int64_t destination_id, std::int64_t kind,
                                 DestinationAdapter& adapter, const OutId& out_id) {
  json& record = run_.record();
  try {
    DestinationAdapter* target = &adapter;
    JobDestinationEntry fresh;
    if (is_destination_with_access_token(kind)) {
      // Their access tokens may have been renewed during a long upload.
      fresh = run_.job.settings().get_destination_settings_by_job_id(integer_value(record, "JobId").value_or(0), destination_id);
      target = fresh.instance.get();
    }
    run_.log().verify_file(record, file_name);
    run_.options.the_clock().sleep_for(std::chrono::seconds(run_.options.limits.verify_wait_seconds));
    if (!run_.calls.is_file_exist(*target, file_name, out_id)) {
      const std::string message = app_output("BACKUP_FILE_NOT_AT_DESTINATION", file_name);
      run_.log().verifying_file_failed(record, message);
      run_.job.catch_job_warning(message);
    }
  } catch (const std::exception& error) {
    run_.job.catch_job_warning(error.what());
  }
}

}  // namespace dorvex
