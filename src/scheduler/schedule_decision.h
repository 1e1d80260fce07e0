// The scheduler's decision for one job in one minute: is the job due now, and with which backup
// type. Pure: it reads the process's zone for local dates and times and nothing else; the caller
// passes the instant, so tests can walk through days, month ends and daylight-saving changes.
#pragma once

#include <cstdint>
#include <optional>

#include "scheduler/schedule_document.h"

namespace dorvex {

// What the decision saw for one instant (all instants in milliseconds since the epoch).
struct ScheduleSettings {
  std::int64_t current_time = 0;  // the local current time truncated to the minute
  std::int64_t start_at = 0;
  std::int64_t begin_at = 0;      // today's window; the current minute on an open side
  std::int64_t end_at = 0;
  bool is_working_day = false;    // today's English weekday name is a business day
  bool allow_to_run = false;      // a business day and begin_at <= current_time <= end_at
};

// get_schedule_settings: the settings of schedule at the instant now.
ScheduleSettings get_schedule_settings(const Schedule& schedule, std::int64_t now);

// should_run: true when current_time - start_at is a whole multiple of interval. Throws Error
// (SCHEDULE_BAD_INTERVAL) for an interval that is not above 0.
bool should_run(std::int64_t current_time, std::int64_t start_at, std::int64_t interval);

// The backup type code due at the instant now, or nothing. Nothing when the schedule is off,
// before its start, outside the window, on a day that is not a business day or not among the
// month days. When several types are due in one minute the lowest code wins: full over
// differential over log over incremental. Throws Error for malformed month days.
std::optional<int> due_backup_type(const Schedule& schedule, std::int64_t now);

// is_job_run_soon: true when the schedule is on, today is a business day and the next start of
// any enabled type (after now, counted in whole seconds) is less than 8 minutes away. The window
// and the month days are not considered.
bool is_job_run_soon(const Schedule& schedule, std::int64_t now);

}  // namespace dorvex
