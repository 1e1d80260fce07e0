// The schedule document that the service sends with a job (column ScheduleInfo), read into a
// plain value. Reading checks everything the decision relies on: a StartAt that is a known
// date-time, whole-minute intervals above zero for every enabled backup type, "HH:MM" window
// bounds. A document that fails these raises an Error, so a bad schedule is reported rather
// than run at odd minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// One enabled backup type of the schedule: its type code (FULL 1, DIFF 2, LOG 3, INC 5) and its
// interval in milliseconds (always a positive whole number of minutes).
struct ScheduleEntry {
  int type = 0;
  std::int64_t interval = 0;
};

// A time of day of the daily window.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
};

struct Schedule {
  bool is_scheduled = false;  // the root's Enabled; the rest is filled only when true
  std::vector<std::string> business_days;  // English weekday names, document order
  std::vector<ScheduleEntry> schedules;    // document order of the four elements
  std::optional<std::string> begin_at;     // window texts as written
  std::optional<std::string> end_at;
  std::optional<TimeOfDay> begin;          // the same, read
  std::optional<TimeOfDay> end;
  std::int64_t start_at = 0;               // StartAt read as UTC, milliseconds since the epoch
  bool is_month_days_enabled = false;
  std::vector<std::string> month_days;     // the MonthDays entries

  // The business days joined with ",".
  std::string business_days_text() const;
};

// parse_job_schedule_settings: reads the document. Throws Error for text that is not XML, for a
// missing or unknown StartAt, for a missing DayOfWeek, for an enabled entry whose Interval is
// missing, not a whole number or not above 0, and for a window bound that is not "HH:MM".
Schedule parse_job_schedule_settings(std::string_view text);

// A window bound "HH:MM" (hour 0..23, minute 0..59). Throws Error (SCHEDULE_BAD_TIME_OF_DAY).
TimeOfDay parse_time_of_day(std::string_view text);

}  // namespace dorvex
