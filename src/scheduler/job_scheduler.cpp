/*
 * Decides, job row by job row, whether a scheduled run starts now, and starts it. A turn stamps
 * each scheduled row not yet checked in this minute, then evaluates it: cheap tests on the stored
 * marks and running processes first, then the parsed schedule, then the start through a seam.
 * Exceptions from an evaluation are caught per job and reported with throttling, so one bad
 * schedule does not keep the following jobs from their turn.
 */
#include "scheduler/job_scheduler.h"

#include <chrono>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "engine/plain_job.h"
#include "log/log.h"
#include "platform/child_process.h"
#include "platform/process_registry.h"
#include "scheduler/schedule_decision.h"
#include "scheduler/schedule_document.h"
#include "service/trace_event.h"
#include "store/local_db.h"
#include "util/catalog_lookup.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {

namespace {

std::int64_t epoch_milliseconds(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
}

}  // namespace

JobScheduler::JobScheduler(LocalDB& db, Clock& clock, JobSchedulerSeams seams)
    : db_(db), clock_(clock), seams_(std::move(seams)), throttling_(clock) {
  // Only the seams left empty are filled, so a caller can replace one and keep the real others.
  if (!seams_.is_job_running) {
    // This default captures the scheduler's own address, so the object must stay where it was
    // built while the seam is in use.
    seams_.is_job_running = [this](std::int64_t job_id) { return is_process_running(job_id, db_); };
  }
  if (!seams_.start_job) {
    // The seam carries the type as a word but start_job takes the code, so the word is translated
    // back here.
    seams_.start_job = [](std::int64_t job_id, const std::string& type, const std::string& document) {
      start_job(job_id, backup_type_code(type), document);
    };
  }
  if (!seams_.failed_to_handle_scheduled_job) {
    seams_.failed_to_handle_scheduled_job = [](std::string_view text) {
      get_instanse().failed_to_handle_scheduled_job(text);
    };
  }
}

void JobScheduler::check_scheduled_jobs() {
  // Read once, so all jobs of a turn are compared with the same minute even if the turn runs into
  // the next one.
  const std::string minute = format_minute(local_now(clock_));
  for (const Row& job : db_.get_jobs()) {
    if (!job.flag("IsScheduled")) continue;
    if (job.text("CheckAt") == minute) continue;
    const std::int64_t job_id = job.integer("JobId").value_or(0);
    // Stamped before the evaluation: a job whose evaluation fails is then not tried again in the
    // same minute.
    db_.update_job_check_datetime(job_id);
    handle_scheduled_job(job);
  }
}

void JobScheduler::handle_scheduled_job(const Row& job) {
  try {
    evaluate(job);
  } catch (const std::exception& error) {
    report_failure(error.what());
  } catch (...) {
    report_failure("unknown error");
  }
}

void JobScheduler::evaluate(const Row& job) {
  const std::int64_t now = epoch_milliseconds(clock_);
  // A job already started in this minute, for instance by hand, is not started a second time. The
  // clock is read afresh here, so this minute can be later than the turn's.
  if (job.text("LastRunAt") == format_minute(local_from_epoch_milliseconds(now))) return;
  const std::int64_t job_id = job.integer("JobId").value_or(0);
  if (seams_.is_job_running(job_id)) return;
  // Parsed only after the tests above, so a malformed schedule goes unreported while a run of the
  // job is still going.
  const Schedule schedule = parse_job_schedule_settings(job.text("ScheduleInfo").value_or(""));
  const std::optional<int> type = due_backup_type(schedule, now);
  if (!type) return;
  log_data("Starting scheduled job " + std::to_string(job_id) + " with backup type " + std::to_string(*type));
  seams_.start_job(job_id, scheduled_backup_type_word(*type), job.text("JobInfo").value_or(""));
}

void JobScheduler::report_failure(const std::string& error) noexcept {
  try {
    // A throttled error is dropped here without any event.
    if (!throttling_.check_error_throttling(error)) return;
    const int count = throttling_.get_error_count(error);
    seams_.failed_to_handle_scheduled_job(
        app_output("SCHEDULED_JOB_FAILED", std::to_string(count), error));
  } catch (const std::exception& failure) {
    log_error(failure, "JobScheduler.report_failure");
  }
}

std::string scheduled_backup_type_word(int backup_type_code) {
  const std::optional<std::string_view> word = get_backup_type_by_object_type(backup_type_code);
  if (!word || !is_job_backup_type(*word)) {
    throw Error(app_output("INVALID_BACKUP_TYPE_RECEIVED", std::to_string(backup_type_code)));
  }
  return std::string(*word);
}

void start_job(std::int64_t job_id, int backup_type_code, const std::string& job_document) {
  JobRequest request;
  request.job_id = job_id;
  // Resolved before the child is started, so an invalid code raises in the caller and no process
  // is created.
  request.job_backup_type = scheduled_backup_type_word(backup_type_code);
  request.job_mode = backup_job_mode::SCHEDULE;
  request.job_info = job_document;
  // Detached: the run is adopted by init, so the loop neither waits for it nor leaves a zombie,
  // and a run outlives a restart of the loop that started it.
  run_additional_process([request]() mutable { PlainJob().run_job(std::move(request)); }, ChildMode::Detached);
}

}  // namespace dorvex
