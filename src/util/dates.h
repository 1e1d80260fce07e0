// Date-time text patterns: reading texts with the strptime-like patterns of DATE_TIME_FORMATS and
// writing DateTime values in the stored forms of the local database.
//
// Pattern directives: %Y four-digit year, %m month (1-2 digits), %d day (1-2 digits, or a blank and
// one digit), %H hour, %M minute, %S second (1-2 digits each), %f a fraction of up to six digits
// (microseconds, padded on the right), %A the English weekday name (formatting only), %% a percent
// sign. A blank in a pattern matches one or more white-space characters. A text fits a pattern only
// when the whole text is consumed and the fields form a real date and time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

// The stored text forms of local times.
inline constexpr std::string_view FULL_DATE_TIME_PATTERN = "%Y-%m-%d %H:%M:%S.%f";
inline constexpr std::string_view SECONDS_DATE_TIME_PATTERN = "%Y-%m-%d %H:%M:%S";
inline constexpr std::string_view MINUTE_DATE_TIME_PATTERN = "%m/%d/%Y %H:%M";

// text read with one pattern; nothing when it does not fit. Throws Error for a directive the
// pattern language does not know (a programming fault).
std::optional<DateTime> parse_date_time(std::string_view text, std::string_view pattern);

// text read with the first fitting pattern of DATE_TIME_FORMATS; nothing when none fits.
std::optional<DateTime> parse_known_date_time(std::string_view text);

// get_date_time: text read as parse_known_date_time does; the current local time when the text
// is absent or fits no pattern.
DateTime get_date_time(std::optional<std::string_view> text = std::nullopt,
                       Clock& clock = system_clock_instance());

// dt written with pattern. Throws Error for an unknown directive.
std::string format_date_time(const DateTime& dt, std::string_view pattern);

// "%Y-%m-%d %H:%M:%S.%f", microseconds always written.
std::string format_full(const DateTime& dt);
// The form of a date-time bound as a statement parameter: the full form when the microseconds
// are not zero, "%Y-%m-%d %H:%M:%S" when they are.
std::string format_bound(const DateTime& dt);
// "%m/%d/%Y %H:%M".
std::string format_minute(const DateTime& dt);

}  // namespace dorvex
