// ISO 8601 durations as the service writes and reads them: "PT{h}H{m}M{s}S" for time spans and
// "P{n}D" for keep periods in days.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvex {

// "PT{hours}H{minutes}M{seconds}S", integers without leading zeros (PT1H5M0S).
std::string format_time_duration(std::int64_t hours, std::int64_t minutes, std::int64_t seconds);
// The same for a span, split into whole hours, minutes and seconds (fractions dropped).
std::string format_time_duration(std::chrono::seconds span);

// "P{days}D".
std::string format_days_duration(std::int64_t days);

// An interval written "hours:minutes:seconds" (as job documents hold it, e.g. "01:05:00"), also
// with a leading "days." part, turned into the "PT{h}H{m}M{s}S" form (PT1H5M0S; days count as
// 24 hours). Throws Error for a text of another shape.
std::string interval_text_to_duration(std::string_view interval_text);

// The length of an ISO 8601 duration: "P", then optional weeks (W) and days (D), then optionally
// "T" with hours (H), minutes (M) and seconds (S, which may carry a fraction after "." or ","),
// each a non-negative number, in this order, at least one present. Years and months are refused:
// their length depends on the calendar. Fractions finer than a millisecond are dropped. Throws
// Error for any other text, and for lengths beyond a million days.
std::chrono::milliseconds parse_iso_duration(std::string_view text);

}  // namespace dorvex
