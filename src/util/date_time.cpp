/*
 * Converts between calendar fields, naive microsecond counts and real instants. Naive and UTC
 * conversions share one path: the date becomes a day number counted from 1970-01-01, the time of
 * day is added in microseconds, and from_naive_microseconds splits such a sum again. Local
 * conversions go through localtime_r and mktime, which work in whole seconds, so the fraction is
 * carried separately or dropped. The arithmetic functions expect valid fields;
 * local_to_epoch_seconds checks them itself.
 */
#include "util/date_time.h"

#include <time.h>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/dates.h"

namespace dorvex {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

// Rounds down where C++ division truncates toward zero, so that with a positive divisor the
// remainder stays non-negative before 1970: floor_div(-1, 7) is -1, which leaves 6.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t days_since_epoch(const DateTime& dt) {
  year_month_day ymd{std::chrono::year(dt.year), std::chrono::month(static_cast<unsigned>(dt.month)),
                     std::chrono::day(static_cast<unsigned>(dt.day))};
  return sys_days(ymd).time_since_epoch().count();
}

// tm counts years from 1900 and months from 0, hence the offsets; local_to_epoch_seconds undoes
// them.
DateTime from_tm(const std::tm& tm, int microsecond) {
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, microsecond};
}

}  // namespace

bool DateTime::is_valid() const {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // ok() settles month lengths and leap years, so 2023-02-29 fails and 2024-02-29 passes.
  return ymd.ok() && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         microsecond >= 0 && microsecond <= 999'999;
}

int DateTime::weekday() const {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  std::int64_t shifted = days_since_epoch(*this) + 3;
  // 1969-12-28 is day -4, shifted to -1; the floored division gives -1 and the result is 6, a
  // Sunday. A plain % would give -1, which weekday_name cannot use as an index.
  return static_cast<int>(shifted - floor_div(shifted, 7) * 7);
}

DateTime DateTime::midnight() const { return DateTime{year, month, day, 0, 0, 0, 0}; }

const char* weekday_name(const DateTime& dt) {
  static const char* const kNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  return kNames[dt.weekday()];
}

std::int64_t naive_microseconds(const DateTime& dt) {
  return days_since_epoch(dt) * kMicrosPerDay +
         ((dt.hour * 60LL + dt.minute) * 60 + dt.second) * kMicrosPerSecond + dt.microsecond;
}

DateTime from_naive_microseconds(std::int64_t microseconds) {
  // -1 falls on day -1 with 86,399,999,999 microseconds into it, which reads as 1969-12-31
  // 23:59:59.999999.
  std::int64_t day_count = floor_div(microseconds, kMicrosPerDay);
  std::int64_t in_day = microseconds - day_count * kMicrosPerDay;
  year_month_day ymd{sys_days(days(day_count))};
  std::int64_t seconds = in_day / kMicrosPerSecond;
  return DateTime{static_cast<int>(ymd.year()),
                  static_cast<int>(static_cast<unsigned>(ymd.month())),
                  static_cast<int>(static_cast<unsigned>(ymd.day())),
                  static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60),
                  static_cast<int>(in_day % kMicrosPerSecond)};
}

// The sum is made on the microsecond count, so it carries over day, month and year ends by itself,
// and seconds may be negative.
DateTime add_seconds(const DateTime& dt, std::int64_t seconds) {
  return from_naive_microseconds(naive_microseconds(dt) + seconds * kMicrosPerSecond);
}

DateTime utc_from_epoch_milliseconds(std::int64_t milliseconds) {
  return from_naive_microseconds(milliseconds * 1000);
}

DateTime local_from_epoch_milliseconds(std::int64_t milliseconds) {
  // -1 ms becomes second -1 plus 999,000 microseconds, so the fraction handed to from_tm is never
  // negative.
  std::int64_t seconds = floor_div(milliseconds, 1000);
  auto micros = static_cast<int>((milliseconds - seconds * 1000) * 1000);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw Error(app_output("INVALID_DATE_TIME", std::to_string(milliseconds)));
  return from_tm(tm, micros);
}

DateTime local_from_time_point(std::chrono::system_clock::time_point when) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  std::int64_t seconds = floor_div(micros, kMicrosPerSecond);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw Error(app_output("INVALID_DATE_TIME", std::to_string(seconds)));
  return from_tm(tm, static_cast<int>(micros - seconds * kMicrosPerSecond));
}

std::int64_t local_to_epoch_seconds(const DateTime& dt) {
  if (!dt.is_valid()) throw Error(app_output("INVALID_DATE_TIME", format_full(dt)));
  std::tm tm{};
  tm.tm_year = dt.year - 1900;
  tm.tm_mon = dt.month - 1;
  tm.tm_mday = dt.day;
  tm.tm_hour = dt.hour;
  tm.tm_min = dt.minute;
  tm.tm_sec = dt.second;
  // A negative value makes mktime work out for itself whether daylight saving applies on that
  // date.
  tm.tm_isdst = -1;
  // mktime returns -1 both for failure and for 1969-12-31 23:59:59 UTC; tm_wday tells them apart.
  tm.tm_wday = -1;
  std::time_t t = mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) {
    throw Error(app_output("INVALID_DATE_TIME", format_full(dt)));
  }
  return static_cast<std::int64_t>(t);
}

DateTime local_now(Clock& clock) { return local_from_time_point(clock.wall_now()); }

std::int64_t epoch_milliseconds_now(Clock& clock) {
  auto since = clock.wall_now().time_since_epoch();
  // Exact halves go to the even value: 2.5 ms becomes 2 and 3.5 ms becomes 4.
  return std::chrono::round<std::chrono::milliseconds>(since).count();
}

}  // namespace dorvex
