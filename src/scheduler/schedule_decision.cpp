/*
 * Answers two questions about a schedule: which backup type is due in the current minute, and
 * whether a start is near. Instants are epoch milliseconds, while weekday, month day and daily
 * window come from the local date. due_backup_type narrows down step by step, from month day to
 * start and window to the intervals, and returns at most one type. is_job_run_soon computes the
 * next start from the intervals and looks at the working day only, not at the window or the month
 * days.
 */
#include "scheduler/schedule_decision.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "scheduler/month_days.h"
#include "util/date_time.h"

namespace dorvex {

namespace {

constexpr std::int64_t kMinute = 60'000;

std::int64_t floor_to_minute(std::int64_t milliseconds) {
  // The remainder of a negative number is negative in C++: -1 leaves -1, corrected to 59,999, so
  // the result is -60,000 and not 0.
  std::int64_t rest = milliseconds % kMinute;
  if (rest < 0) rest += kMinute;
  return milliseconds - rest;
}

// Today's local date at the given time of day, as an instant.
std::int64_t today_at(const DateTime& today, const TimeOfDay& time) {
  DateTime at = today.midnight();
  at.hour = time.hour;
  at.minute = time.minute;
  return local_to_epoch_seconds(at) * 1000;
}

// Division rounded towards minus infinity, so that instants before the start count correctly.
std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
  std::int64_t quotient = a / b;
  // Plain division cuts towards zero: -1 / 60 gives 0 with a remainder, and the differing signs
  // lower it to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --quotient;
  return quotient;
}

}  // namespace

ScheduleSettings get_schedule_settings(const Schedule& schedule, std::int64_t now) {
  ScheduleSettings settings;
  // Zone offsets are whole minutes, so the local minute starts where the UTC minute does.
  settings.current_time = floor_to_minute(now);
  settings.start_at = schedule.start_at;
  const DateTime today = local_from_epoch_milliseconds(settings.current_time);
  // A missing begin or end takes the current minute itself, so that its comparison below holds and
  // the side stays open.
  settings.begin_at = schedule.begin ? today_at(today, *schedule.begin) : settings.current_time;
  settings.end_at = schedule.end ? today_at(today, *schedule.end) : settings.current_time;
  const std::string weekday = weekday_name(today);
  settings.is_working_day = std::find(schedule.business_days.begin(), schedule.business_days.end(), weekday) !=
                            schedule.business_days.end();
  // Both ends are included: with an end of 18:00, a run at 18:00 is still allowed.
  settings.allow_to_run = settings.is_working_day && settings.begin_at <= settings.current_time &&
                          settings.current_time <= settings.end_at;
  return settings;
}

bool should_run(std::int64_t current_time, std::int64_t start_at, std::int64_t interval) {
  if (interval <= 0) throw Error(app_output("SCHEDULE_BAD_INTERVAL", "backup", std::to_string(interval / kMinute)));
  // Start 10:00 and interval 15 minutes: at 10:30 the difference of 30 leaves 0, at 10:20 it
  // leaves 5. current_time is a whole minute, so with whole-minute intervals start_at must be one
  // too, or the remainder is never 0.
  return (current_time - start_at) % interval == 0;
}

std::optional<int> due_backup_type(const Schedule& schedule, std::int64_t now) {
  if (!schedule.is_scheduled) return std::nullopt;
  const ScheduleSettings settings = get_schedule_settings(schedule, now);
  // Tested before the start and the window, so a malformed list raises at hours when no run is
  // allowed as well.
  if (schedule.is_month_days_enabled) {
    const DateTime today = local_from_epoch_milliseconds(settings.current_time);
    if (!check_month_days(schedule.month_days, today.day, days_in_month(today.year, today.month)))
      return std::nullopt;
  }
  if (settings.start_at > settings.current_time || !settings.allow_to_run) return std::nullopt;

  std::vector<ScheduleEntry> entries = schedule.schedules;
  // When several types fall on one minute, the lowest code wins. With type 1 every 1,440 minutes
  // and type 3 every 15, both match after a day and type 1 is returned.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScheduleEntry& a, const ScheduleEntry& b) { return a.type < b.type; });
  if (entries.empty()) return std::nullopt;
  // At the very start each interval would match with a difference of 0, so the first entry is
  // taken without looking at its interval.
  if (settings.start_at == settings.current_time) return entries.front().type;
  for (const ScheduleEntry& entry : entries) {
    if (should_run(settings.current_time, settings.start_at, entry.interval)) return entry.type;
  }
  return std::nullopt;
}

bool is_job_run_soon(const Schedule& schedule, std::int64_t now) {
  if (!schedule.is_scheduled || schedule.schedules.empty()) return false;
  if (!get_schedule_settings(schedule, now).is_working_day) return false;
  const std::int64_t now_seconds = floor_divide(now, 1000) * 1000;
  std::optional<std::int64_t> next_start;
  // Start 10:00, interval 15 minutes, now 10:20: one full interval has passed, plus one makes two,
  // so the next start is 10:30. At exactly 10:15 the result is also 10:30, as the next start lies
  // strictly after now. The earliest over all entries is kept.
  for (const ScheduleEntry& entry : schedule.schedules) {
    if (entry.interval <= 0) throw Error(app_output("SCHEDULE_BAD_INTERVAL", "backup", std::to_string(entry.interval / kMinute)));
    // Before the first start the next start is the first one, never an instant ahead of it.
    const std::int64_t next =
        now_seconds < schedule.start_at
            ? schedule.start_at
            : schedule.start_at + entry.interval * (floor_divide(now_seconds - schedule.start_at, entry.interval) + 1);
    if (!next_start || next < *next_start) next_start = next;
  }
  constexpr std::int64_t kLead = 3 * kMinute;
  constexpr std::int64_t kSoon = 5 * kMinute;
  // True when the next start is less than 8 minutes away: for 10:30, 10:22:00 gives false and
  // 10:22:01 true. next_start is set, since an empty list returned earlier.
  return *next_start - (now_seconds + kLead) < kSoon;
}

}  // namespace dorvex
