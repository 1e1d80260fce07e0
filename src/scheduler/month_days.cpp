/*
 * Turns the text of a month-day list into entries and tests a day against them. Each entry is
 * parsed anew on every check, because "L" depends on the length of the month at hand, and becomes
 * one or more inclusive day ranges. Parsing and matching run together, and a malformed entry
 * leaves through bad_entry as an exception.
 */
#include "scheduler/month_days.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/strings.h"

namespace dorvex {

namespace {

// A rule reduced to the inclusive range of days it allows in the month at hand.
struct DayRange {
  int first;
  int last;
};

[[noreturn]] void bad_entry(const std::string& entry) { throw Error(app_output("SCHEDULE_BAD_MONTH_DAY", entry)); }

// Digits only, 0..31; anything else (signs, blanks, letters, empty) is not a day.
std::optional<int> read_day(std::string_view text) {
  // Two digits at most, so "007" is refused. Values up to 99 still pass; the callers set their own
  // bounds.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "5x" reads as 5 and only the end position reveals
  // the rest.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "1,,5" gives three, and the empty one is later refused as a day.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t at = text.find(separator, begin);
    parts.push_back(text.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin));
    if (at == std::string_view::npos) return parts;
    begin = at + 1;
  }
}

// The ranges one entry allows ("5-10-20" allows 5..10 and 5..20, "L-1-2" two single days).
std::vector<DayRange> entry_ranges(const std::string& entry, int last_day) {
  if (entry == "*") return {{1, 31}};
  if (entry == "L") return {{last_day, last_day}};
  const std::vector<std::string_view> parts = split(entry, '-');
  if (parts.size() == 1) {
    const auto day = read_day(entry);
    if (!day || *day < 1 || *day > 31) bad_entry(entry);
    return {{*day, *day}};
  }
  std::vector<DayRange> ranges;
  if (parts[0] == "L") {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const auto before = read_day(parts[i]);
      // "L-0" is the last day itself. In a 28-day month "L-30" gives day -2, which matches nothing
      // but is no error.
      if (!before || *before > 30) bad_entry(entry);
      ranges.push_back({last_day - *before, last_day - *before});
    }
    return ranges;
  }
  const auto first = read_day(parts[0]);
  if (!first || *first < 1) bad_entry(entry);
  // Each further number is paired with the first one, not with its neighbour.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto last = read_day(parts[i]);
    // A backwards range would silently allow no day at all: refuse it instead.
    if (!last || *last > 31 || *last < *first) bad_entry(entry);
    ranges.push_back({*first, *last});
  }
  return ranges;
}

}  // namespace

std::vector<std::string> split_month_days(const std::string& text) {
  std::vector<std::string> entries;
  // Needed because split returns one empty part for an empty text, which would count as a
  // malformed entry.
  if (trim_white_space(text).empty()) return entries;
  for (std::string_view part : split(text, ',')) entries.push_back(trim_white_space(part));
  return entries;
}

bool check_month_days(const std::vector<std::string>& entries, int day, int last_day) {
  // Collected instead of returned at the first match, so that the entries after a match are still
  // parsed and can raise.
  bool matches = false;
  for (const std::string& entry : entries) {
    for (const DayRange& range : entry_ranges(entry, last_day)) {
      if (range.first <= day && day <= range.last) matches = true;
    }
  }
  return matches;
}

// The month must be 1 to 12, as it indexes the table unchecked. 2000 is a leap year, 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace dorvex
