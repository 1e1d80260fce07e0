/*
 * Converts between epoch milliseconds and the service's stamp text. Writing wraps a decimal count
 * in the prefix and suffix; reading strips them, checks the digits and the zone suffix, and then
 * builds the count. Malformed stamps and counts past the limit end in the same conversion error,
 * which quotes the whole text.
 */
#include "util/service_time.h"

#include <limits>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

constexpr std::string_view kPrefix = "/Date(";
constexpr std::string_view kSuffix = ")/";
// Keeps every accepted count inside the years that DateTime can hold (up to 9999-12-31).
constexpr std::int64_t kMaxMilliseconds = 253'402'300'799'999;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void unknown_format(std::string_view text) {
  throw Error(app_output("FAILED_CONVERT_TO_DATE", text, app_output("UNKNOWN_DATE_FORMAT")));
}

}  // namespace

std::string make_service_time_stamp(std::int64_t milliseconds) {
  return std::string(kPrefix) + std::to_string(milliseconds) + std::string(kSuffix);
}

std::string service_time_stamp_now(Clock& clock) { return make_service_time_stamp(epoch_milliseconds_now(clock)); }

std::string service_time_stamp_of_local(const DateTime& local) {
  return make_service_time_stamp(local_to_epoch_seconds(local) * 1000);
}

std::int64_t parse_service_time_stamp(std::string_view text) {
  if (!text.starts_with(kPrefix) || !text.ends_with(kSuffix) || text.size() < kPrefix.size() + kSuffix.size()) {
    unknown_format(text);
  }
  std::string_view inner = text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
  std::size_t digits = 0;
  while (digits < inner.size() && is_digit(inner[digits])) ++digits;
  std::string_view zone = inner.substr(digits);
  // "+0200" passes, while "+02:00" and "Z" are refused.
  bool zone_ok = zone.empty() || (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && is_digit(zone[1]) &&
                                  is_digit(zone[2]) && is_digit(zone[3]) && is_digit(zone[4]));
  // At least one digit must come first, so "/Date()/" fails, and so does "/Date(-5)/", because a
  // minus sign ends the digit run at zero.
  if (digits == 0 || !zone_ok) unknown_format(text);
  std::int64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    value = value * 10 + (inner[i] - '0');
    // Testing after each digit also prevents overflow: the value before a step is at most about
    // 2.5e14, so ten times that still fits easily in 64 bits.
    if (value > kMaxMilliseconds) unknown_format(text);
  }
  return value;
}

DateTime get_time_from_milliseconds(std::string_view text) {
  return utc_from_epoch_milliseconds(parse_service_time_stamp(text));
}

}  // namespace dorvex
