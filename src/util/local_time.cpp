/*
 * Converts between local date texts, UTC texts and epoch milliseconds, taking the current time
 * from the Clock passed in. The machine's offset travels as text: get_utc_offset writes it,
 * get_timezone_offset_in_millisseconds parses it, and get_time_with_offset applies it, so the
 * rounding of unusual minutes carries through to the result. Both window bounds share
 * time_of_day_bound, which formats the changed date and reads it back through
 * get_time_in_milliseconds.
 */
#include "util/local_time.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/dates.h"

namespace dorvex {

namespace {

// Seconds east of UTC of the local zone at an instant.
long offset_seconds_at(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  // tm_gmtoff already includes daylight saving for this instant, so the offset can differ between
  // summer and winter. A failed conversion counts as UTC.
  return tm.tm_gmtoff;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t time_of_day_bound(std::int64_t start, const DateTime& now, std::optional<std::string_view> time_of_day,
                               std::string_view pattern, Clock& clock) {
  if (!time_of_day) return start;
  auto parsed = parse_date_time(*time_of_day, "%H:%M");
  if (!parsed) throw Error(app_output("INVALID_TIME_OF_DAY", *time_of_day));
  DateTime bound = now;
  bound.hour = parsed->hour;
  bound.minute = parsed->minute;
  // The pattern decides what survives the round trip: a field it does not write is lost. The text
  // must also fit one of the known formats, or get_time_in_milliseconds returns the current time
  // instead of the bound.
  return get_time_in_milliseconds(format_date_time(bound, pattern), clock);
}

}  // namespace

std::int64_t get_time_in_milliseconds(std::optional<std::string_view> text, Clock& clock) {
  if (text) {
    if (auto dt = parse_known_date_time(*text)) return local_to_epoch_seconds(*dt) * 1000;
  }
  return epoch_milliseconds_now(clock);
}

std::string local_time_str_to_UTC_str(std::string_view local_text) {
  auto local = parse_date_time(local_text, FULL_DATE_TIME_PATTERN);
  if (!local) local = parse_date_time(local_text, SECONDS_DATE_TIME_PATTERN);
  if (!local) throw Error(app_output("FAILED_CONVERT_TO_DATE", local_text, app_output("UNKNOWN_DATE_FORMAT")));
  DateTime utc = utc_from_epoch_milliseconds(local_to_epoch_seconds(*local) * 1000);
  return format_date_time(utc, SECONDS_DATE_TIME_PATTERN);
}

std::string get_utc_offset(Clock& clock) {
  long offset = offset_seconds_at(clock.wall_now());
  // Hours and minutes are split from the absolute value, so the sign is written just once. An
  // offset of -12600 gives 3 hours and a rest of 1800, hence "-03:30"; 20700 leaves 2700, hence
  // "+05:45".
  long magnitude = std::labs(offset);
  long hours = magnitude / 3600;
  long rest = magnitude % 3600;
  const char* minutes = rest == 0 ? "00" : rest == 1800 ? "30" : "45";
  char text[32];
  std::snprintf(text, sizeof text, "%c%02ld:%s", offset > 0 ? '+' : '-', hours, minutes);
  return text;
}

UtcOffset get_timezone_offset_in_millisseconds(std::string_view offset_text) {
  const std::string_view t = offset_text;
  // The length is tested first, so the indexing after it stays within the text.
  bool shape = t.size() == 6 && (t[0] == '+' || t[0] == '-') && is_digit(t[1]) && is_digit(t[2]) && t[3] == ':' &&
               is_digit(t[4]) && is_digit(t[5]);
  if (!shape) throw Error(app_output("INVALID_UTC_OFFSET", offset_text));
  std::int64_t hours = (t[1] - '0') * 10 + (t[2] - '0');
  std::int64_t minutes = (t[4] - '0') * 10 + (t[5] - '0');
  // "+05:45" becomes 5 * 3600000 + 45 * 60000 = 20700000 with positive set. The amount itself
  // carries no sign, so callers must look at the flag.
  return UtcOffset{t[0] == '+', hours * 3'600'000 + minutes * 60'000};
}

std::int64_t get_time_with_offset(std::int64_t milliseconds, Clock& clock) {
  UtcOffset offset = get_timezone_offset_in_millisseconds(get_utc_offset(clock));
  return offset.positive ? milliseconds + offset.milliseconds : milliseconds - offset.milliseconds;
}

std::int64_t get_begin_time_with_offset(std::int64_t start, const DateTime& now,
                                        std::optional<std::string_view> time_of_day, std::string_view pattern,
                                        Clock& clock) {
  return time_of_day_bound(start, now, time_of_day, pattern, clock);
}

std::int64_t get_end_time_with_offset(std::int64_t start, const DateTime& now,
                                      std::optional<std::string_view> time_of_day, std::string_view pattern,
                                      Clock& clock) {
  return time_of_day_bound(start, now, time_of_day, pattern, clock);
}

}  // namespace dorvex
