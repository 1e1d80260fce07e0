#include "engine/cleanup.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "destinations/destination.h"
#include "destinations/destination_adapter.h"
#include "destinations/destination_kinds.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/service_records.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "util/retry.h"

namespace dorvex {

using nlohmann::json;

namespace {

// A backup that failed at some destination leaves the older backups everywhere: the run has not
// shown that a newer good copy exists at each place, and the service may not know yet either.
bool is_cleanable(const ObjectResult& result) {
  if (!result.is_success) return false;
  return std::all_of(result.destinations.begin(), result.destinations.end(),
                     [](const DestinationOutcome& entry) { return entry.is_success; });
}

// Keep periods are sent in days; a month counts as 30 days.
std::int64_t keep_days(const json& settings, const char* months, const char* days) {
  return truncated_number(settings, months) * 30 + truncated_number(settings, days);
}

OutId out_id_of(const json& file) {
  auto it = file.find("OutId");
  if (it == file.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const json& settings_of(const DestinationOutcome& destination) {
  static const json kEmpty = json::object();
  return destination.settings && destination.settings->is_object() ? *destination.settings : kEmpty;
}

}  // namespace

void Cleanup::clean_old_backups() {
  log_call_without_raising(LogContract::WithoutRaising, "Cleanup.clean_old_backups", [&] {
    try {
      RunState& state = run_.state();
      run_.log().cleanup_job_log(state, run_.settings().job_name);
      for (const ObjectResult& result : run_.job.results()) {
        if (!is_cleanable(result)) continue;
        const std::vector<std::int64_t> removed = clean_object(result);
        if (!removed.empty()) report_removed(removed);
      }
    } catch (const std::exception& error) {
      run_.job.catch_job_error(app_output("FAILED_CLEANUP_OVERDUE_BACKUPS", error.what()));
    }
  });
}

std::vector<std::int64_t> Cleanup::clean_object(const ObjectResult& result) {
  std::vector<std::int64_t> removed;
  for (const DestinationOutcome& destination : result.destinations) {
    try {
      for (std::int64_t id : clean_at_destination(result, destination)) {
        if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(id);
      }
    } catch (const std::exception& error) {
      run_.job.catch_job_error(error.what());
    }
  }
  return removed;
}

std::vector<std::int64_t> Cleanup::clean_at_destination(const ObjectResult& result, const DestinationOutcome& destination) {
  const std::int64_t destination_id = destination.destination_id;
  const std::string& object_name = result.object_name;
  if (!deletes_files(destination_id, result.backup_type)) {
    // Asking without deleting would have us report objects whose files stay behind for good.
    log_data("Cleanup of " + object_name + " at destination " + std::to_string(destination_id) +
             " waits: the last one is less than an hour old");
    return {};
  }

  const json& settings = settings_of(destination);
  CleanupQuery query;
  query.job_id = run_.job.job_id();
  query.destination_id = destination_id;
  query.backup_object_type = result.object_type;
  query.object_name = object_name;
  query.keep_full_days = keep_days(settings, "KeepMonths", "KeepDays");
  query.keep_inc_days = keep_days(settings, "IncKeepMonths", "IncKeepDays");
  const ReplyEnvelope reply = service_.get_backups_for_cleanup(query);
  if (!reply.is_success) throw Error(reply.error_message);
  const json& overdue = reply.data();
  if (overdue.is_null()) return {};
  if (!overdue.is_array()) throw Error(app_output("CLEANUP_BAD_REPLY", overdue.dump().substr(0, 200)));

  std::vector<std::int64_t> removed;
  for (const json& object : overdue) {
    auto id = object.find("BackupObjectId");
    if (!object.is_object() || id == object.end() || !id->is_number_integer()) {
      throw Error(app_output("CLEANUP_BAD_REPLY", object.dump().substr(0, 200)));
    }
    if (delete_overdue_object(destination, object)) removed.push_back(id->get<std::int64_t>());
  }
  return removed;
}

bool Cleanup::deletes_files(std::int64_t destination_id, const std::string& backup_type) {
  auto known = throttle_allows_.find(destination_id);
  if (known == throttle_allows_.end()) {
    bool allows = true;
    const std::optional<Row> last = run_.db.get_last_backup_cleanup_time(run_.job.job_id(), destination_id);
    const std::optional<std::string> text = last ? last->text("LastCleanupAt") : std::nullopt;
    if (auto at = text ? parse_known_date_time(*text) : std::nullopt) {
      const std::int64_t age = epoch_milliseconds_now(run_.options.the_clock()) / 1000 - local_to_epoch_seconds(*at);
      // A cleanup time in the future means the clock was set back: it proves nothing.
      allows = age > CLEANUP_THROTTLE_SECONDS || age < 0;
    }
    known = throttle_allows_.emplace(destination_id, allows).first;
  }
  // Full runs (folder entries carry FULL as well) always delete.
  return backup_type == FULL_BACKUP_CONST || known->second;
}

bool Cleanup::delete_overdue_object(const DestinationOutcome& destination, const json& overdue) {
  const std::int64_t job_id = run_.job.job_id();
  const std::int64_t destination_id = destination.destination_id;
  JobDestinationEntry fresh;
  DestinationAdapter* adapter = nullptr;
  bool gone = true;
  try {
    // Google Drive and OneDrive tokens may have been renewed during the run: those kinds get a
    // fresh instance; the others use the run's own.
    if (!is_destination_with_access_token(destination_type_of(settings_of(destination)))) {
      for (JobDestinationEntry& entry : run_.job.settings().destinations()) {
        if (entry.destination_id == destination_id && entry.instance) adapter = entry.instance.get();
      }
    }
    if (!adapter) {
      fresh = run_.job.settings().get_destination_settings_by_job_id(job_id, destination_id);
      adapter = fresh.instance.get();
      if (!adapter) throw Error(app_output("CLEANUP_NO_DESTINATION", destination_id));
    }
    auto files = overdue.find("ObjectFileInfos");
    if (files != overdue.end() && files->is_array()) {
      for (const json& file : *files) {
        if (!delete_one_file(*adapter, scalar_text(file, "FileName"), file)) {
          gone = false;
          continue;
        }
        // The file is gone from there: so is the digest a download from there was checked against.
        run_.db.delete_backup_file_digest(StoredFileKey{destination_id,
                                                        scalar_text(settings_of(destination), "DestinationPath"),
                                                        scalar_text(file, "FileName"), out_id_of(file)});
      }
    }
    run_.db.add_job_destination_data(job_id, destination_id);
  } catch (const std::exception& error) {
    run_.job.catch_job_error(app_output("FAILED_DELETE_OVERDUE_BACKUP", error.what()));
    gone = false;
  }
  if (adapter) {
    try {
      run_.calls.close(*adapter);
    } catch (const std::exception& error) {
      run_.job.catch_job_error(app_output("FAILED_DELETE_OVERDUE_BACKUP", error.what()));
    }
  }
  return gone;
}

bool Cleanup::delete_one_file(DestinationAdapter& adapter, const std::string& name, const json& file) {
  RunState& state = run_.state();
  const OutId out_id = out_id_of(file);
  try {
    run_.log().delete_file(state, name);
    run_.calls.connect(adapter);
    const DestinationLimits& limits = run_.options.limits;
    run_method_with_number_attempts_and_timeout([&] { adapter.delete_file(name, out_id); }, limits.attempts,
                                                DELETE_FILE_TIMEOUT_SECONDS, limits.pause_seconds,
                                                run_.options.the_clock(), run_.options.the_random());
    return true;
  } catch (const DestinationFileDoesNotExist&) {
    // Already gone (removed by hand, or by an earlier pass that could not report it): only a
    // warning, and the object still counts as removed.
  } catch (const std::exception& error) {
    run_.job.catch_job_error(app_output("FAILED_DELETE_OVERDUE_BACKUP", error.what()));
    return false;
  }
  run_.log().file_is_not_found_at_destination(state, name, severity_params::Warning);
  return true;
}

void Cleanup::report_removed(const std::vector<std::int64_t>& ids) {
  try {
    const ReplyEnvelope reply = service_.remove_backup_files_list(ids);
    if (!reply.is_success) run_.job.catch_job_error(reply.error_message);
  } catch (const std::exception& error) {
    run_.job.catch_job_error(error.what());
  }
}

}  // namespace dorvex
