/*
 * Sends the files of one object to the job's destinations in their listed order and records what
 * each one holds. send_object_result starts the work, the loop in send_backup_to_destinations
 * picks the destinations, and send_backup_to_destination handles one file in one session: connect,
 * upload, optional check, close. A failing destination becomes a counted job error and the next is
 * still tried. Failures of the digest or the check are only warnings, because the file has already
 * been uploaded by then.
 */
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

// A missing or null list accepts every type, an empty list or a value that is not an array accepts
// none. Entries may be numbers or text: 3 and "3" both match type 3, "03" does not.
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

void BackupSender::send_object_result(ObjectResult& result) {
  std::vector<DestinationOutcome> destinations;
  SendOutcome outcome = send_backup_to_destinations(result, destinations);
  result.destinations = std::move(destinations);
  // One successful destination is enough: if the first fails and the second works, the result
  // keeps its state and only the error is counted. It also stays as it was when no destination
  // takes this object type.
  if (outcome.attempted && !outcome.delivered) result.set_success(false);
}

SendOutcome BackupSender::send_backup_to_destinations(ObjectResult& result, std::vector<DestinationOutcome>& destinations_out) {
  const std::vector<JobDestinationEntry>& destinations = run_.job.settings().destinations();
  if (destinations.empty()) throw Error(std::string(app_output("NO_CORRECT_DESTINATIONS")));
  const std::int64_t job_id = run_.job.job_id();
  const std::int64_t object_type = result.object_type;
  const bool is_double = !result.is_not_double_backup;
  std::vector<BackupFile>& files = result.backup_files;
  UploadDigests digests(run_.db, files.size());
  SendOutcome outcome;
  bool sent = false;
  for (const JobDestinationEntry& item : destinations) {
    DestinationOutcome entry{item.destination_id, item.is_extreme == 1, false, item.settings};
    static const json kNoSettings = json::object();
    const json& settings = item.settings ? *item.settings : kNoSettings;
    const std::int64_t destination_id = item.destination_id;
    const bool is_extreme = entry.is_extreme;
    std::vector<std::size_t> handled;
    try {
      // An extreme destination is used only while no earlier one has succeeded, so the order of
      // the list matters. With A ordinary and B extreme, B is skipped if A worked and used if A
      // failed.
      if (takes_object_type(settings, object_type) && (!sent || !is_extreme)) {
        outcome.attempted = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
          // Looked up anew for each file, as access tokens may be renewed during a long upload. A
          // double backup makes the lookup too, so a failure here counts against the destination
          // although nothing is uploaded.
          JobDestinationEntry fresh = run_.job.settings().get_destination_settings_by_job_id(job_id, destination_id);
          BackupFile& file = files[i];
          if (!is_double) {
            OutId out_id = send_backup_to_destination(file.name, destination_id, fresh, file.path_to_file);
            // Overwritten at each destination, so it must be recorded below before the next
            // destination takes its turn.
            file.outid = out_id;
            record_digest(digests, i, file, destination_id, lenient_text(settings, "DestinationPath"), out_id);
          }
          // Reached only once the file's upload and close have succeeded. If the third of three
          // files fails, handled holds 0 and 1, and those two are recorded under an unsuccessful
          // backup object.
          handled.push_back(i);
        }
        sent = true;
        outcome.delivered = true;
      }
      // Also set for a destination that was skipped; its empty handled list keeps it from getting
      // a backup object.
      entry.is_success = true;
    } catch (const std::exception& error) {
      const std::string kind(destination_display_name(integer_value(settings, "DestinationType").value_or(0)));
      run_.job.catch_job_error(app_output("FAILED_SEND_TO_DESTINATION", kind, error.what()));
    }
    // Outside the try: an error of the local store is not a destination's failure and ends the
    // whole send.
    if (!handled.empty()) {
      // Only the files this destination actually holds are recorded as being there.
      NewBackupObject object = store_backup_object(run_, result, entry);
      for (std::size_t i : handled) {
        const BackupFile& file = files[i];
        run_.db.add_backup_object_file(object.backup_object_id, file.name, true, file.size,
                                       file.outid ? std::optional<std::string_view>(*file.outid) : std::nullopt);
      }
    }
    destinations_out.push_back(std::move(entry));
  }
  return outcome;
}

void BackupSender::record_digest(UploadDigests& digests, std::size_t index, const BackupFile& file,
                                 std::int64_t destination_id, const std::string& folder, const OutId& out_id) {
  const std::string& name = file.name;
  try {
    // The folder and name are joined as they are, so path_to_file must end with a separator.
    digests.record(index, file.path_to_file + name,
                   StoredFileKey{destination_id, folder, name, out_id});
  } catch (const std::exception& error) {
    // The file is stored all the same; only the check of a later download is lost.
    run_.job.catch_job_warning(app_output("FAILED_RECORD_FILE_DIGEST", name, error.what()));
  }
}

OutId BackupSender::send_backup_to_destination(const std::string& file_name, std::int64_t destination_id,
                                               JobDestinationEntry& destination, const std::string& local_folder) {
  RunState& state = run_.state();
  const json& settings = *destination.settings;
  const std::int64_t kind = destination_type_of(settings);
  const std::string display(destination_display_name(kind));
  const std::string path = lenient_text(settings, "DestinationPath");
  DestinationAdapter& adapter = *destination.instance;
  Clock& clock = run_.options.the_clock();

  run_.log().open_destination_connection_log(state, display, path);
  run_.calls.connect(adapter);
  // Created after connect, so a failed connect closes nothing; from here on any exception closes
  // the session.
  SessionCloser closer(adapter);

  run_.log().send_files_to_destination_log(state, file_name, display, path);
  const auto started = clock.now();
  const OutId out_id = run_.calls.upload(adapter, local_folder, file_name);
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
  // Whole seconds are counted, so a quick upload gives 0 and would divide by zero below. 500 bytes
  // sent in 0.4 s are logged as 500 bytes per second.
  if (seconds <= 0) seconds = 1;
  std::error_code size_error;
  const auto file_size = std::filesystem::file_size(local_folder + file_name, size_error);
  // An unreadable size only makes the logged speed 0; it does not fail a finished upload.
  const double bytes = size_error ? 0.0 : static_cast<double>(file_size);
  run_.log().progress_send_files_to_destination_log(state, "100", approximate_size(bytes / seconds) + "/s");

  if (true_or_nonzero_integer(settings, "VerifyFile")) verify_upload(file_name, destination_id, kind, adapter, out_id);

  run_.log().close_connection_destination_log(state, display, path);
  // Disarmed before the close, so a close that raises is not tried again by the destructor. The
  // error still reaches the caller, and the file then does not count as held by this destination.
  closer.disarm();
  run_.calls.close(adapter);
  return out_id;
}

// Catches its own errors, so a missing file or a failed check leaves a job warning and the session
// still closes normally.
void BackupSender::verify_upload(const std::string& file_name, std::int64_t destination_id, std::int64_t kind,
                                 DestinationAdapter& adapter, const OutId& out_id) {
  RunState& state = run_.state();
  try {
    DestinationAdapter* target = &adapter;
    // Declared outside the if because target may point to the adapter it holds, which has to live
    // until the check is done.
    JobDestinationEntry fresh;
    if (is_destination_with_access_token(kind)) {
      // Their access tokens may have been renewed during a long upload.
      fresh = run_.job.settings().get_destination_settings_by_job_id(run_.job.job_id(), destination_id);
      target = fresh.instance.get();
    }
    run_.log().verify_file(state, file_name);
    // Gives the destination time to show the new file, 5 seconds by default, before its absence
    // counts.
    run_.options.the_clock().sleep_for(std::chrono::seconds(run_.options.limits.verify_wait_seconds));
    if (!run_.calls.is_file_exist(*target, file_name, out_id)) {
      const std::string message = app_output("BACKUP_FILE_NOT_AT_DESTINATION", file_name);
      run_.log().verifying_file_failed(state, message);
      run_.job.catch_job_warning(message);
    }
  } catch (const std::exception& error) {
    run_.job.catch_job_warning(error.what());
  }
}

}  // namespace dorvex
