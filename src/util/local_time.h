// Local time against the epoch and against UTC: milliseconds of stored local texts, the machine's
// UTC offset in the "±HH:MM" form of the job logs, and the scheduler's window bounds.
// Everything reads the process's zone (TZ, /etc/localtime) at the moment of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

// get_time_in_milliseconds: without a text, now in milliseconds since the epoch (rounded). With a
// text: read with the DATE_TIME_FORMATS patterns as local time, whole seconds times 1000 (the
// fraction is dropped); now when no pattern fits.
std::int64_t get_time_in_milliseconds(std::optional<std::string_view> text = std::nullopt,
                                      Clock& clock = system_clock_instance());

// local_time_str_to_UTC_str: "%Y-%m-%d %H:%M:%S.%f" (or the same without the fraction) read as
// local time, written as UTC "%Y-%m-%d %H:%M:%S". Throws Error
// "Failed to convert {0} to date: Unknow format." for another text.
std::string local_time_str_to_UTC_str(std::string_view local_text);

// get_utc_offset: the local offset from UTC now, "+HH:MM" or "-HH:MM". The sign is "+" only for
// a positive offset (UTC itself is "-00:00"); the minutes are "00" for a whole-hour offset, "30"
// for a half hour and "45" for any other fraction.
std::string get_utc_offset(Clock& clock = system_clock_instance());

struct UtcOffset {
  bool positive = false;          // the text's sign was "+"
  std::int64_t milliseconds = 0;  // absolute offset: hours * 3600000 + minutes * 60000
};

// get_timezone_offset_in_millisseconds: an offset text "±HH:MM" as sign and milliseconds. Throws
// Error for a text of another shape.
UtcOffset get_timezone_offset_in_millisseconds(std::string_view offset_text);

// get_time_with_offset: milliseconds plus the machine's offset now (minus when its sign is "-").
std::int64_t get_time_with_offset(std::int64_t milliseconds, Clock& clock = system_clock_instance());

// get_begin_time_with_offset / get_end_time_with_offset: with a time of day "HH:MM", now with its
// hour and minute replaced (seconds kept), written with pattern and read back with
// get_time_in_milliseconds; without one, start unchanged. Throws Error for a time of day that
// does not read as "%H:%M".
std::int64_t get_begin_time_with_offset(std::int64_t start, const DateTime& now,
                                        std::optional<std::string_view> time_of_day, std::string_view pattern,
                                        Clock& clock = system_clock_instance());
std::int64_t get_end_time_with_offset(std::int64_t start, const DateTime& now,
                                      std::optional<std::string_view> time_of_day, std::string_view pattern,
                                      Clock& clock = system_clock_instance());

}  // namespace dorvex
