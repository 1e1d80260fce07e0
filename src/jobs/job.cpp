/*
 * Drives one backup run from its first settings to its closing report, and can also close a run
 * that belongs to another process. A live run fills the record, from which the settings and the
 * changing state are read, then announces itself, counts its errors in the totals and is closed by
 * them. A run closed from outside gets a ClosingRun built from its database row, and take_over
 * puts that in place of this object's own state, so the same upload and end steps serve both. Logs
 * must be uploaded before end_job, which removes the local history once the service accepts the
 * end.
 */
#include "jobs/job.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "jobs/database_planner.h"
#include "jobs/run_environment.h"
#include "log/log.h"
#include "platform/process_control.h"
#include "platform/process_registry.h"
#include "platform/process_title.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "store/row.h"
#include "util/dates.h"
#include "util/knowledge_base.h"

namespace dorvex {

namespace {

using nlohmann::json;

// A silent run that succeeded reports only these records: its start, the backup-type change
// notices and its finish.
const std::vector<std::string> kKeptLogActions = {
    "Job_ChangeBackupType2", "Job_ChangeBackupType3", "Job_ChangeBackupType4", "Job_ScheduledStart3",
    "Job_ScheduledStart4",   "Job_ScheduledStart5",   "Job_Start3",            "Job_Start4",
    "Job_Start5",            "Job_CliStart5",         "Job_FinishedSuccessfully1"};

// How long a cancel waits for a killed run to be gone before it writes the run's records.
constexpr auto kKillWait = std::chrono::seconds(5);

// The state a run closed from outside is closed with, from its run row.
RunState closing_state(const Row& run, std::string_view agent_key, int job_mode) {
  // The ids stay optional here: a row without a JobId gives a state without a job id, which
  // closing_settings then writes as null.
  RunState state;
  state.backup_id = run.integer("Id");
  state.agent_key = std::string(agent_key);
  state.job_id = run.integer("JobId");
  state.job_mode = job_mode;
  state.backup_type = run.text("BackupType").value_or("");
  return state;
}

// The settings a run closed from outside reports with: its identity and its job's e-mail keys.
// A job document without e-mail settings must not keep the run open: it closes without them.
template <typename EmailKeys>
RunSettings closing_settings(const RunState& state, const std::optional<std::string>& backup_key, EmailKeys email_keys,
                             const char* caller) {
  // The record uses the same keys as a live run's record, so read_run_settings can read both. It
  // holds just the identity and e-mail part.
  json record = json::object();
  record["AgentKey"] = state.agent_key;
  record["JobId"] = state.job_id ? json(*state.job_id) : json(nullptr);
  record["JobMode"] = state.job_mode;
  if (backup_key) record["BackupKey"] = *backup_key;
  try {
    // email_keys() finishes before update starts, so when it throws, the record still holds the
    // identity keys written above and nothing half merged.
    record.update(email_keys());
  } catch (const std::exception& error) {
    log_error(error, caller);
  }
  return read_run_settings(record);
}

// A run closed from outside failed; its sizes are what its run row counted.
RunTotals failed_run_totals(const Row& run) {
  // The single error makes is_backup_result_success() false, so end_job stores the run as failed.
  // Sizes missing from the row count as 0.
  RunTotals totals;
  totals.count_job_errors = 1;
  totals.general_size = run.integer("Size").value_or(0);
  totals.general_archive_size = run.integer("ArchiveSize").value_or(0);
  return totals;
}

// The run's current backup type and service id are run state; the rest is settings.
JobRunParameters run_parameters(const RunSettings& settings, const RunState& state, const RunTotals& totals) {
  // Serves both the begin and the end message. The totals are copied at the moment of the call, so
  // an error counted afterwards does not reach a message already built.
  JobRunParameters run;
  run.agent_key = settings.agent_key;
  run.message_id = settings.message_id;
  run.job_id = settings.job_id;
  run.backup_type = state.backup_type;
  run.backup_key = settings.backup_key;
  run.job_mode = settings.job_mode;
  run.job_credentials_id = settings.job_credentials_id;
  run.is_encryption_enabled = settings.is_encryption_enabled;
  run.backup_remote_id = state.backup_remote_id;
  run.count_job_errors = totals.count_job_errors;
  run.general_size = totals.general_size;
  run.general_archive_size = totals.general_archive_size;
  const RunEmail& email = settings.email;
  run.email_info_enabled = email.email_info_enabled;
  run.success_backup_types = email.success_backup_types;
  run.success_mail_address_to = email.success_mail_address_to;
  run.failure_mail_address_to = email.failure_mail_address_to;
  run.failure_mail_condition_enable = email.failure_mail_condition_enable;
  run.failure_mail_condition_interval = email.failure_mail_condition_interval;
  return run;
}

}  // namespace

// The log and the settings reader share this object's database and environment references, so
// those must outlive the Job. The record starts as an empty object, not null, and can be read
// before the first settings phase.
Job::Job(LocalDB& db, RemoteServerRequest& service, RunEnvironment& environment, DatabasePlanner& planner)
    : db_(db),
      service_(service),
      environment_(environment),
      log_(db, service, environment),
      settings_(db, environment, planner),
      record_(std::make_unique<json>(json::object())) {}

// Defined here because the header only forward-declares the JSON type, and the unique_ptr needs
// the complete type to delete it.
Job::~Job() = default;

json& Job::record() { return *record_; }
const json& Job::record() const { return *record_; }
void Job::set_record(json record, bool read_state) {
  *record_ = std::move(record);
  // Read from the stored record, since the parameter has just been moved from. Settings are read
  // again on each call, so they cannot lag behind the record.
  run_settings_ = read_run_settings(*record_);
  if (read_state) state_ = read_run_state(*record_);
}

// After this call backup_id(), job_id() and the totals speak of the other run. The object results
// are dropped so that they cannot be saved under that run's id; record_ keeps its old content.
void Job::take_over(const ClosingRun& closing) {
  state_ = closing.state;
  run_settings_ = closing.settings;
  totals_ = closing.totals;
  results_.clear();
}

void Job::callback(const JobRequest& request) {
  if (request.send_message) request.send_message(true, "");
}

void Job::get_initial_settings(const JobRequest& request) {
  // This phase supplies the run's ids, so the state is read here as well; the id accessors and
  // begin_job depend on it.
  set_record(settings_.get_initial_job_settings(request), true);
}

void Job::begin_job() {
  log_call(LogContract::Method, "Job.begin_job", [&] {
    const std::int64_t backup_id = this->backup_id();
    const std::int64_t job_id = this->job_id();
    const std::int64_t pid = environment_.process_id();
    // A silent run outside intensive mode skips the service and goes straight to the local id
    // below. Any other combination tries the service first.
    if (environment_.is_intensive_mode() || !state_.is_silent_mode) {
      try {
        ReplyEnvelope reply = service_.trace_begin_job(run_parameters(run_settings_, state_, totals_));
        // A refusal is thrown into the same handler as a failed call or a malformed reply, so all
        // of them end with the local id.
        if (!reply.is_success) throw Error(reply.error_message);
        const json& data = reply.data();
        // The key is tested before it is read because operator[] on a const JSON object has
        // undefined behaviour for an absent key.
        if (!data.is_object() || !data.contains("BackupId") || !data["BackupId"].is_number_integer()) {
          throw Error(app_output("MISSING_RUN_VALUE", "BackupId"));
        }
        const std::int64_t remote_id = data["BackupId"].get<std::int64_t>();
        // The state takes the service's id last, after both database writes have returned. If the
        // second write throws, the fallback below puts the registry row back on the local id.
        db_.update_process(pid, job_id, remote_id);
        db_.update_backup_remote_id(backup_id, remote_id);
        state_.backup_remote_id = remote_id;
        return;
      } catch (const std::exception& error) {
        // Logged but not counted with catch_job_error, so an unreachable service does not by
        // itself turn the run into a failed one.
        log_error(error, app_output("CANT_GET_REMOTE_ID"));
      }
    }
    // Quiet: the service learns of the run from the bulk upload, which moves the registry row to
    // the service's id then.
    state_.backup_remote_id.reset();
    // cancel_job can find the run under this local id, and end_job deletes registry rows under the
    // local id as well as the service's.
    db_.update_process(pid, job_id, backup_id);
  });
}

// The new record is built completely from the current one before it replaces it. The state is not
// read again, so a service id learnt in begin_job survives.
void Job::set_job_settings() { set_record(settings_.get_job_settings(*record_)); }

void Job::catch_job_error(std::string_view error) {
  log_call_without_raising(LogContract::WithoutRaising, "Job.catch_job_error", [&] {
    // Counted before the log is sent, so the run is still closed as failed when sending the record
    // throws.
    ++totals_.count_job_errors;
    log_.send_error_log(state_, get_knowledge_base_error(error, true), severity_params::Error);
  }, error);
}

void Job::catch_job_warning(std::string_view warning) {
  log_call_without_raising(LogContract::WithoutRaising, "Job.catch_job_warning", [&] {
    log_.send_error_log(state_, get_knowledge_base_error(warning, true), severity_params::Warning);
  }, warning);
}

void Job::send_unsend_backup_logs(std::int64_t backup_id, int run_mode) {
  try {
    // The upload can be what first gives a quiet run its service id. Storing it here lets a
    // following end_job report with that id and clear the registry row under it.
    auto remote_id = log_.try_sync_log_with_server(state_, backup_id, run_mode);
    if (remote_id) state_.backup_remote_id = *remote_id;
  } catch (const std::exception& error) {
    // A failed upload counts as a job error: a run with 0 errors so far has 1 afterwards, and
    // end_job then closes it as failed.
    catch_job_error(error.what());
  }
}

void Job::cleanup_backup_job_logs() {
  log_call(LogContract::Method, "Job.cleanup_backup_job_logs", [&] {
    // Nothing here checks that the run was silent or successful; the caller decides when its log
    // may be thinned.
    db_.delete_backup_log_and_param_by_backup_id_forced(backup_id(), kKeptLogActions);
  });
}

void Job::set_object_backup_result() {
  log_call_without_raising(LogContract::WithoutRaising, "Job.set_object_backup_result", [&] {
    // Taken once for the whole run, before the loop. With three objects and one counted error, all
    // three are stored as failed, while their destinations keep their own outcome. An error
    // counted while saving does not change the flag for later objects, but end_job will see it.
    const bool success = is_backup_result_success();
    for (const ObjectResult& entry : results_) {
      // Each object has its own handler, so one that cannot be saved is counted as an error and
      // the rest are still written.
      try {
        const std::int64_t job_id = this->job_id();
        const std::int64_t backup_id = this->backup_id();
        const std::string& backup_at_text = run_settings_.backup_at;
        auto backup_at = parse_known_date_time(backup_at_text);
        if (!backup_at) throw Error(app_output("INVALID_DATE_TIME", backup_at_text));
        const std::string& server_type = run_settings_.server_type;
        // An empty server type is passed as no value. The view points into run_settings_, which
        // stays unchanged during these calls.
        const std::optional<std::string_view> dbms_type =
            server_type.empty() ? std::nullopt : std::optional<std::string_view>(server_type);

        std::int64_t result_id = 0;
        // A result is identified by object name, job and type, so a later run updates the existing
        // row and moves it to its own backup id instead of adding another.
        if (auto existing = db_.get_object_backup_result(entry.object_name, job_id, entry.object_type)) {
          result_id = existing->integer("ObjectBackupResultId").value_or(0);
          db_.update_object_backup_result(result_id, success, *backup_at, dbms_type, backup_id);
        } else {
          result_id = db_.add_object_backup_result(entry.object_name, success, job_id, get_backup_type(entry.object_type),
                                                   entry.object_type, backup_id, *backup_at, dbms_type);
        }
        // Destination rows hang on result_id, so the object's row has to exist before this loop.
        // They are updated or added in the same way.
        for (const DestinationOutcome& destination : entry.destinations) {
          if (db_.get_object_destination_result(result_id, destination.destination_id)) {
            db_.reset_object_destination_result(result_id, destination.destination_id, destination.is_success);
          } else {
            db_.add_object_destination_result(result_id, destination.destination_id, destination.is_success);
          }
        }
        // A new full backup restarts the chains: differential, log and incremental backups of
        // this object continue from it.
        if (success && entry.object_type == backup_type_code(FULL_BACKUP_CONST)) {
          db_.set_all_backup_types_success_for_job_id(entry.object_name, job_id);
        }
      } catch (const std::exception& error) {
        catch_job_error(app_output("FAILED_UPDATE_OBJECT_RESULTS", error.what()));
      }
    }
  });
}

void Job::reset_object_backup_result() {
  log_call(LogContract::Method, "Job.reset_object_backup_result", [&] {
    const std::int64_t job_id = this->job_id();
    // Uses the type the run has now, which may differ from the one it began with. Databases that
    // have no stored result for this type are skipped; no row is created.
    const int object_type = backup_type_code(state_.backup_type);
    for (const std::string& database : run_settings_.databases) {
      if (auto result = db_.get_object_backup_result(database, job_id, object_type)) {
        db_.reset_object_backup_result(result->integer("ObjectBackupResultId").value_or(0), false);
      }
    }
  });
}

void Job::end_job(const ClosingRun* closing) {
  log_call(LogContract::Method, "Job.end_job", [&] {
    if (closing) take_over(*closing);
    const std::int64_t backup_id = this->backup_id();
    // The run is closed locally before the service is asked, so a refusal or a lost connection
    // cannot leave it looking unfinished. A closing record with one error stores false here.
    db_.end_backup(backup_id, is_backup_result_success());
    db_.delete_process_by_main_id(backup_id, process_types::BACKUP);
    // The registry row carries the local id or the service's, depending on how begin_job ended, so
    // both are cleared.
    if (auto remote_id = state_.backup_remote_id) {
      db_.delete_process_by_main_id(*remote_id, process_types::BACKUP);
    }
    // Read after end_backup so that the service is told the remote id and backup type as they are
    // stored now, not as this object remembers them.
    auto run = db_.get_backup_by_id(backup_id);
    if (!run) throw Error(app_output("LOG_RUN_NOT_FOUND", backup_id));
    LocalBackupRecord backup{run->integer("RemoteId"), run->text("BackupType").value_or("")};
    ReplyEnvelope reply = service_.trace_end_job(run_parameters(run_settings_, state_, totals_), backup);
    // Refused: the run's history stays for the lost-run collector and later uploads.
    if (!reply.is_success) throw Error(reply.error_message);
    db_.clean_backup_logs(backup_id);
  });
}

void Job::stop_job_processes(std::int64_t remote_backup_id) {
  log_call(
      LogContract::Method, "Job.stop_job_processes",
      [&] {
        // Several registry rows can carry the id. Each is handled alone, so a process that cannot
        // be stopped is logged and the others are still tried. The registry rows themselves are
        // left for the caller to delete.
        for (const Row& row : db_.get_process_by_main_id(remote_backup_id, process_types::BACKUP)) {
          const auto pid = row.integer("Pid").value_or(0);
          // Only a PID that is still the recorded run is killed: one the system gave to another
          // program, or another user's process showing a service title, is left alone.
          // The run's records are written after it is gone, so it cannot write over them.
          try {
            const RunStop outcome = stop_registered_run(row, kKillWait);
            if (outcome == RunStop::not_delivered || outcome == RunStop::still_running) {
              log_data(app_output("JOB_PROCESS_NOT_STOPPED", pid));
            }
          } catch (const std::exception& error) {
            log_error(error, app_output("JOB_PROCESS_NOT_STOPPED", pid));
          }
        }
      },
      remote_backup_id);
}

void Job::cancel_job(std::int64_t remote_backup_id) {
  log_call(
      LogContract::Method, "Job.cancel_job",
      [&] {
        std::optional<std::int64_t> remote_id = remote_backup_id;
        auto run = db_.get_backup_and_job_by_backup_remote_id(remote_backup_id);
        if (!run) {
          // A quiet run that has not reached the service yet is registered under its local id
          // (the daemon's stop passes that id); only such a run has no service id while its
          // registry row carries its own local id.
          auto local = db_.get_backup_by_id(remote_backup_id);
          // All four conditions must hold. For id 42, local run 42 is taken if it has no RemoteId,
          // no EndTime and a registry row under 42. If it has already ended or has a service id,
          // the call fails, because 42 may then be meant for another run.
          if (!local || !local->is_null("RemoteId") || !local->is_null("EndTime") ||
              db_.get_process_by_main_id(remote_backup_id, process_types::BACKUP).empty()) {
            throw Error(app_output("BACKUP_NOT_FOUND_BY_REMOTE_ID", remote_backup_id));
          }
          run = std::move(local);
          // The number was a local id, so it must not be stored or reported as the service's.
          remote_id.reset();
        }
        stop_job_processes(remote_backup_id);
        db_.delete_process_by_main_id(remote_backup_id, process_types::BACKUP);

        auto agent = db_.get_current_agent();
        const std::string agent_key = agent ? agent->text("AgentKey").value_or("") : std::string();
        const std::int64_t backup_id = run->integer("Id").value_or(0);

        // This state serves just the cancel record; the Job's own state stays untouched until
        // take_over below.
        RunState cancelled;
        cancelled.is_console_mode = false;
        cancelled.is_silent_mode = true;
        cancelled.backup_remote_id = remote_id;
        cancelled.agent_key = agent_key;
        cancelled.backup_id = backup_id;
        log_.cancel_job(cancelled, std::string(app_output("JOB_CANCELED_BY_USER")), severity_params::Error);

        // The settings are left empty at first because closing_settings reads its identity keys
        // from the finished state.
        ClosingRun closing{closing_state(*run, agent_key, backup_job_mode::MANUAL), {}, failed_run_totals(*run)};
        closing.state.is_silent_mode = false;
        closing.state.backup_remote_id = remote_id;
        closing.settings = closing_settings(closing.state, std::nullopt, [&] { return settings_.get_job_email_settings(*run); },
                                            "Job.cancel_job");
        // Must come before the upload and end_job, since both work on this object's state and
        // totals.
        take_over(closing);
        send_unsend_backup_logs(backup_id, backup_job_mode::MANUAL);
        // Called without the closing record on purpose: passing it would take over the old state
        // again and lose a service id the upload has just learnt. A failed upload raises the count
        // from 1 to 2, and the run is still closed.
        end_job();
      },
      remote_backup_id);
}

// Only builds the closing record; this object's own state is not changed until the record is given
// to take_over or end_job.
ClosingRun Job::get_backup_settings(const Row& backup_row, std::string_view agent_key) {
  return log_call(
      LogContract::Method, "Job.get_backup_settings",
      [&] {
        ClosingRun closing{closing_state(backup_row, agent_key, backup_job_mode::SCHEDULE), {}, failed_run_totals(backup_row)};
        closing.state.backup_id = backup_row.integer("Id");
        closing.state.is_silent_mode = true;
        closing.state.backup_remote_id = backup_row.integer("RemoteId");
        std::optional<Row> job;
        // A run without a job id, or whose job no longer exists, gets an empty set of e-mail keys
        // and can still be closed.
        if (closing.state.job_id) job = db_.get_job_by_id(*closing.state.job_id);
        closing.settings = closing_settings(
            closing.state, backup_row.text("BackupKey").value_or(""),
            [&] { return job ? settings_.get_job_email_settings(*job) : json::object(); }, "Job.get_backup_settings");
        return closing;
      },
      Secret{agent_key});
}

// The letters cannot be turned back into codes, since 1, 4 and 6 all give "f".
// set_object_backup_result calls this only when it adds a row, and an unknown code there costs
// that one object, not the whole loop.
std::string Job::get_backup_type(std::int64_t object_type) {
  switch (object_type) {
    case 1: return "f";
    case 2: return "d";
    case 3: return "l";
    case 4: return "f";
    case 5: return "i";
    case 0: return "u";
    case 6: return "f";
    default: throw Error(app_output("INVALID_BACKUP_TYPE_RECEIVED", object_type));
  }
}

// Warnings leave the count alone, so a run with warnings only is a success. The answer can still
// change until end_job has stored it.
bool Job::is_backup_result_success() const { return totals_.count_job_errors == 0; }

}  // namespace dorvex
