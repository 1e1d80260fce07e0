// Feeds arbitrary text to the readers of dates, durations and service time stamps. Each must either
// refuse the text with an Error or return a value that survives its own round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/units_and_limits.h"
#include "util/dates.h"
#include "util/durations.h"
#include "util/service_time.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void fuzz_dates(std::string_view text) {
  auto known = dorvex::parse_known_date_time(text);
  if (known) {
    check(known->is_valid());
    check(dorvex::parse_known_date_time(dorvex::format_full(*known)) == known);
    check(dorvex::parse_known_date_time(dorvex::format_bound(*known)) == known);
  }
  for (std::string_view pattern : dorvex::DATE_TIME_FORMATS) {
    auto one = dorvex::parse_date_time(text, pattern);
    if (one) check(one->is_valid());
    // The first fitting pattern wins: a text that fits this one was read by it or an earlier one.
    if (one) check(known.has_value());
  }
}

void fuzz_durations(std::string_view text) {
  try {
    auto length = dorvex::parse_iso_duration(text);
    check(length.count() >= 0);
    auto seconds = length.count() / 1000;
    auto again = dorvex::parse_iso_duration(dorvex::format_time_duration(std::chrono::seconds(seconds)));
    check(again.count() == seconds * 1000);
  } catch (const dorvex::Error&) {
  }
  try {
    std::string duration = dorvex::interval_text_to_duration(text);
    check(dorvex::parse_iso_duration(duration).count() >= 0);
  } catch (const dorvex::Error&) {
  }
}

void fuzz_service_time(std::string_view text) {
  try {
    std::int64_t ms = dorvex::parse_service_time_stamp(text);
    check(ms >= 0);
    dorvex::DateTime utc = dorvex::get_time_from_milliseconds(text);
    check(utc.is_valid());
    check(dorvex::parse_service_time_stamp(dorvex::make_service_time_stamp(ms)) == ms);
  } catch (const dorvex::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz_dates(text);
  fuzz_durations(text);
  fuzz_service_time(text);
  return 0;
}
