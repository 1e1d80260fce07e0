// DateTime: a calendar date and time of day with microseconds and no zone attached; whether it
// means local time or UTC is the caller's knowledge, as with the text forms it is read from.
// Conversions to and from instants go through the process's zone (TZ, /etc/localtime) for local
// time and through plain calendar arithmetic for UTC and for naive differences.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <ctime>

#include "util/clock.h"

namespace dorvex {

struct DateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  auto operator<=>(const DateTime&) const = default;

  // True when the fields name a real calendar moment (years 1..9999, no leap seconds).
  bool is_valid() const;
  // 0 for Monday ... 6 for Sunday.
  int weekday() const;
  // The same day at 00:00:00.000000.
  DateTime midnight() const;
};

// English weekday name of dt ("Monday" ... "Sunday").
const char* weekday_name(const DateTime& dt);

// --- Naive calendar arithmetic (no zone, no daylight saving) ---------------------------------

// Microseconds from 1970-01-01 00:00 to dt, both read on the same naive scale.
std::int64_t naive_microseconds(const DateTime& dt);
DateTime from_naive_microseconds(std::int64_t microseconds);
DateTime add_seconds(const DateTime& dt, std::int64_t seconds);

// --- UTC ----------------------------------------------------------------------------------------

// The UTC fields of an instant given in milliseconds since the epoch.
DateTime utc_from_epoch_milliseconds(std::int64_t milliseconds);

// --- Local time ---------------------------------------------------------------------------------

// The local fields of an instant.
DateTime local_from_epoch_milliseconds(std::int64_t milliseconds);
DateTime local_from_time_point(std::chrono::system_clock::time_point when);

// Whole seconds since the epoch of dt read as local time (microseconds dropped). A time that
// does not exist or exists twice around a daylight-saving change is resolved the C library's
// way. Throws Error when dt is invalid or out of the platform's range.
std::int64_t local_to_epoch_seconds(const DateTime& dt);

// The current local time.
DateTime local_now(Clock& clock = system_clock_instance());

// Milliseconds since the epoch of clock's wall time, rounded to the nearest millisecond.
std::int64_t epoch_milliseconds_now(Clock& clock = system_clock_instance());

}  // namespace dorvex
