/*
 * Durations are written by joining numbers, and read by strict left-to-right scanners that share
 * one bounded digit reader. A position moves through the text, and anything left over or out of
 * place is thrown as an Error quoting the whole input. Limits are checked before values can grow
 * past what 64 bits hold, so the arithmetic on parsed text needs no further overflow checks.
 */
#include "util/durations.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

constexpr std::int64_t kMillisPerSecond = 1000;
constexpr std::int64_t kMillisPerDay = 86'400 * kMillisPerSecond;
// A million days is 86,400,000,000,000 ms, well inside a signed 64-bit integer.
constexpr std::int64_t kMaxMillis = 1'000'000 * kMillisPerDay;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void invalid_duration(std::string_view text) { throw Error(app_output("INVALID_DURATION", text)); }
[[noreturn]] void invalid_interval(std::string_view text) { throw Error(app_output("INVALID_INTERVAL", text)); }

// Reads digits at text[pos..] into value, refusing values beyond limit. False when there is no digit.
bool read_number(std::string_view text, std::size_t& pos, std::int64_t limit, std::int64_t& value) {
  std::size_t start = pos;
  value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    // Checking after each digit keeps value at no more than ten times the limit plus nine, so even
    // a very long run of digits cannot overflow.
    if (value > limit) return false;
    ++pos;
  }
  return pos > start;
}

}  // namespace

std::string format_time_duration(std::int64_t hours, std::int64_t minutes, std::int64_t seconds) {
  return "PT" + std::to_string(hours) + "H" + std::to_string(minutes) + "M" + std::to_string(seconds) + "S";
}

std::string format_time_duration(std::chrono::seconds span) {
  std::int64_t total = span.count();
  // For example, 3725 s splits into 1 h, 62 % 60 = 2 min and 5 s, giving "PT1H2M5S". Hours are not
  // folded into days.
  return format_time_duration(total / 3600, total / 60 % 60, total % 60);
}

std::string format_days_duration(std::int64_t days) { return "P" + std::to_string(days) + "D"; }

std::string interval_text_to_duration(std::string_view interval_text) {
  std::string_view rest = interval_text;
  std::int64_t days = 0;
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  std::size_t dot = rest.find('.');
  if (dot != std::string_view::npos) {
    // The digits must run right up to the dot. In "01:05:00.5" they stop at the first colon, so a
    // fraction of a second is refused rather than taken for days.
    if (!read_number(rest, pos, 1'000'000, days) || pos != dot) invalid_interval(interval_text);
    pos = dot + 1;
  }
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= rest.size() || rest[pos] != ':') invalid_interval(interval_text);
      ++pos;
    }
    // Hours may exceed 23, up to a million days' worth, while minutes and seconds stop at 59. The
    // number of digits is free, so "1:5:0" is accepted.
    if (!read_number(rest, pos, i == 0 ? 24'000'000 : 59, parts[i])) invalid_interval(interval_text);
  }
  if (pos != rest.size()) invalid_interval(interval_text);
  // "1.02:03:04" gives 1 * 24 + 2 = 26 hours, hence "PT26H3M4S".
  return format_time_duration(days * 24 + parts[0], parts[1], parts[2]);
}

std::chrono::milliseconds parse_iso_duration(std::string_view text) {
  if (text.size() < 2 || text[0] != 'P') invalid_duration(text);
  // Designators in the order they may appear, with their length in milliseconds.
  struct Unit {
    char designator;
    bool time_part;
    std::int64_t millis;
  };
  static constexpr Unit kUnits[] = {{'W', false, 7 * kMillisPerDay},
                                    {'D', false, kMillisPerDay},
                                    {'H', true, 3'600'000},
                                    {'M', true, 60'000},
                                    {'S', true, kMillisPerSecond}};
  std::size_t pos = 1;
  // Index of the first unit still allowed; it only moves forward, which enforces the order and
  // refuses repeats.
  std::size_t next_unit = 0;
  bool in_time = false;
  bool any = false;
  bool time_has_component = false;
  std::int64_t total = 0;
  while (pos < text.size()) {
    if (text[pos] == 'T') {
      if (in_time) invalid_duration(text);
      // From here the date units are skipped, so a "D" after the "T" no longer matches.
      in_time = true;
      ++pos;
      while (next_unit < std::size(kUnits) && !kUnits[next_unit].time_part) ++next_unit;
      continue;
    }
    std::int64_t value = 0;
    if (!read_number(text, pos, kMaxMillis, value)) invalid_duration(text);
    std::int64_t fraction_millis = 0;
    bool has_fraction = false;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      has_fraction = true;
      ++pos;
      std::size_t digits = 0;
      std::int64_t scale = 100;
      while (pos < text.size() && is_digit(text[pos])) {
        // The first digit counts hundreds of milliseconds, the next tens, then ones: ".25" adds
        // 200 + 50 = 250. After three digits scale is 0, so further digits are consumed without
        // effect.
        fraction_millis += (text[pos] - '0') * scale;
        scale /= 10;
        ++digits;
        ++pos;
      }
      if (digits == 0) invalid_duration(text);
    }
    if (pos >= text.size()) invalid_duration(text);
    char designator = text[pos++];
    std::size_t unit = next_unit;
    while (unit < std::size(kUnits) && kUnits[unit].designator != designator) ++unit;
    // In "P1M" the search does find "M", but that is a time unit and no "T" was seen, so months
    // are refused instead of being read as minutes.
    if (unit == std::size(kUnits) || kUnits[unit].time_part != in_time) invalid_duration(text);
    if (has_fraction && designator != 'S') invalid_duration(text);
    // The limit is divided instead of multiplying value first, because a large count of weeks in
    // milliseconds could overflow before it was compared.
    if (value > kMaxMillis / kUnits[unit].millis) invalid_duration(text);
    total += value * kUnits[unit].millis + fraction_millis;
    if (total > kMaxMillis) invalid_duration(text);
    next_unit = unit + 1;
    any = true;
    if (in_time) time_has_component = true;
  }
  // Catches "PT" and "P1DT", where the "T" is followed by no component.
  if (!any || (in_time && !time_has_component)) invalid_duration(text);
  return std::chrono::milliseconds(total);
}

}  // namespace dorvex
