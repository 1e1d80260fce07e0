// The scheduler loop's work for one turn: check_scheduled_jobs evaluates every scheduled job at
// most once per local minute and starts the jobs that are due, each in a process of its own.
//
// Double starts are prevented by the job's stored marks, compared as minute texts with the
// current minute: CheckAt (evaluated in this minute) and LastRunAt (started in this minute, by any
// kind of start); and by the process registry (a run of the job is still going). A failed
// evaluation is reported as a scheduled-job failure event, at most once per distinct error text
// per five minutes, and the next job is evaluated; a missed minute is never made up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/backup_types.h"
#include "store/row.h"
#include "util/clock.h"
#include "util/error_throttling.h"

namespace dorvex {

class LocalDB;

// Replaceable collaborators; empty members mean the real ones.
struct JobSchedulerSeams {
  // Is a run of the job going now? Default: the process registry.
  std::function<bool(std::int64_t job_id)> is_job_running;
  // Starts a run of the job with the backup type word and does not wait for it. Default:
  // start_job (a detached child process running PlainJob::run_job).
  std::function<void(std::int64_t job_id, const std::string& backup_type, const std::string& job_document)> start_job;
  // The scheduled-job failure event. Default: the process's TraceEvent.
  std::function<void(std::string_view text)> failed_to_handle_scheduled_job;
};

class JobScheduler {
 public:
  // db and clock must outlive the scheduler; the clock gives the current minute.
  JobScheduler(LocalDB& db, Clock& clock, JobSchedulerSeams seams = {});

  // One turn: every job row with IsScheduled = 1, in store order, not yet evaluated in this
  // minute, gets its CheckAt stamped and is evaluated. Raises only when the jobs cannot be read
  // or stamped; the loop reports that and pauses.
  void check_scheduled_jobs();
  // Starts the job when it is due in the current minute; never raises (failures are reported).
  void handle_scheduled_job(const Row& job);

 private:
  void evaluate(const Row& job);
  void report_failure(const std::string& error) noexcept;

  LocalDB& db_;
  Clock& clock_;
  JobSchedulerSeams seams_;
  ErrorThrottling throttling_;
};

// Translates a backup type code (FULL 1, DIFF 2, LOG 3, INC 5) into its word and starts
// PlainJob::run_job for a scheduled run in a detached child process; returns at once. Raises
// INVALID_BACKUP_TYPE_RECEIVED for a code that names no job backup type.
void start_job(std::int64_t job_id, int backup_type_code, const std::string& job_document);

// The word of a backup type code a scheduled run can have; raises INVALID_BACKUP_TYPE_RECEIVED.
std::string scheduled_backup_type_word(int backup_type_code);

}  // namespace dorvex
