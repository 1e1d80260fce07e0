/*
 * Reads date-time texts by pattern and writes DateTime values with a similar set of directives.
 * Parsing is a backtracking match: candidates_for lists the lengths a directive may take, store
 * writes the chosen piece into the result, and match recurses on the rest until text and pattern
 * both run out. Validity is checked only after that, so a split that fits the pattern but names no
 * real date is refused without trying another. Formatting is a single pass over the pattern.
 */
#include "util/dates.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "core/app_output.h"
#include "core/units_and_limits.h"
#include "core/errors.h"

namespace dorvex {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Fixed ranges keep the result independent of the process locale. '\t' to '\r' covers tab, line
// feed, vertical tab, form feed and carriage return.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool in_range(char c, char low, char high) { return c >= low && c <= high; }

// Skips non-digits because %d may take a blank and a digit: " 7" gives 7. Pieces hold at most six
// digits, so the int cannot overflow.
int to_int(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    if (is_digit(c)) value = value * 10 + (c - '0');
  }
  return value;
}

// Lengths of the pieces at the front of rest that a directive may take, best first. The order
// mirrors the alternatives of the usual strptime regular expressions, so that a text with a
// choice (20230111 read as %Y%m%d) resolves the way other tools resolve it.
struct Candidates {
  // Six slots fit the longest list, that of %f with lengths 6 down to 1. A directive with more
  // choices would need a larger array.
  std::array<std::size_t, 6> lengths{};
  std::size_t count = 0;
  void add(std::size_t n) { lengths[count++] = n; }
};

Candidates candidates_for(char directive, std::string_view rest) {
  Candidates out;
  // Past the end this gives '\0', which fits none of the tests below, so a short text just yields
  // fewer candidates.
  auto at = [&](std::size_t i) { return i < rest.size() ? rest[i] : '\0'; };
  switch (directive) {
    case 'Y':
      if (is_digit(at(0)) && is_digit(at(1)) && is_digit(at(2)) && is_digit(at(3))) out.add(4);
      break;
    case 'm':
      // "11" offers length 2 and then 1, while "13" offers only 1 and leaves the 3 to the next
      // part of the pattern.
      if (at(0) == '1' && in_range(at(1), '0', '2')) out.add(2);
      if (at(0) == '0' && in_range(at(1), '1', '9')) out.add(2);
      if (in_range(at(0), '1', '9')) out.add(1);
      break;
    case 'd':
      if (at(0) == '3' && in_range(at(1), '0', '1')) out.add(2);
      if (in_range(at(0), '1', '2') && is_digit(at(1))) out.add(2);
      if (at(0) == '0' && in_range(at(1), '1', '9')) out.add(2);
      if (in_range(at(0), '1', '9')) out.add(1);
      if (at(0) == ' ' && in_range(at(1), '1', '9')) out.add(2);
      break;
    case 'H':
      if (at(0) == '2' && in_range(at(1), '0', '3')) out.add(2);
      if (in_range(at(0), '0', '1') && is_digit(at(1))) out.add(2);
      if (is_digit(at(0))) out.add(1);
      break;
    case 'M':
      if (in_range(at(0), '0', '5') && is_digit(at(1))) out.add(2);
      if (is_digit(at(0))) out.add(1);
      break;
    case 'S':
      // 60 and 61 are accepted here, but DateTime::is_valid() stops at 59, so a reading that
      // settles on them is refused.
      if (at(0) == '6' && in_range(at(1), '0', '1')) out.add(2);
      if (in_range(at(0), '0', '5') && is_digit(at(1))) out.add(2);
      if (is_digit(at(0))) out.add(1);
      break;
    case 'f': {
      std::size_t n = 0;
      while (n < 6 && is_digit(at(n))) ++n;
      // Longest first, so that digits can be handed back when the next directive or literal needs
      // them.
      for (; n > 0; --n) out.add(n);
      break;
    }
    default:
      // Reached only when matching gets as far as the directive. %A ends up here too, as parsing
      // has no case for it.
      throw Error(app_output("UNKNOWN_DATE_DIRECTIVE", std::string(1, directive)));
  }
  return out;
}

void store(DateTime& dt, char directive, std::string_view piece) {
  switch (directive) {
    case 'Y': dt.year = to_int(piece); break;
    case 'm': dt.month = to_int(piece); break;
    case 'd': dt.day = to_int(piece); break;
    case 'H': dt.hour = to_int(piece); break;
    case 'M': dt.minute = to_int(piece); break;
    case 'S': dt.second = to_int(piece); break;
    case 'f': {
      int value = to_int(piece);
      // The digits are a fraction, so missing places are filled on the right: "5" becomes 500000
      // and "05" becomes 50000.
      for (std::size_t i = piece.size(); i < 6; ++i) value *= 10;
      dt.microsecond = value;
      break;
    }
    default: break;
  }
}

// Matches pattern[p..] against text[t..] to the end of both, backtracking over the directives'
// alternatives. Fields are written as they are chosen; the caller reads them after success.
bool match(std::string_view text, std::size_t t, std::string_view pattern, std::size_t p, DateTime& dt) {
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '%' && p + 1 < pattern.size() && pattern[p + 1] != '%') {
      char directive = pattern[p + 1];
      Candidates options = candidates_for(directive, text.substr(t));
      for (std::size_t i = 0; i < options.count; ++i) {
        // The next attempt overwrites the field, so a failed one needs no undoing. With %Y%m%d,
        // "2023111" is read as month 11 and day 1, because the two-digit month is tried first and
        // leaves a digit for the day.
        store(dt, directive, text.substr(t, options.lengths[i]));
        if (match(text, t + options.lengths[i], pattern, p + 2, dt)) return true;
      }
      return false;
    }
    if (is_space(c)) {
      // One or more blanks, greedy, giving back when what follows needs it.
      while (p < pattern.size() && is_space(pattern[p])) ++p;
      std::size_t end = t;
      while (end < text.size() && is_space(text[end])) ++end;
      // Stops before end reaches t, so at least one blank must be consumed. A run of blanks in the
      // pattern counts as one.
      for (; end > t; --end) {
        if (match(text, end, pattern, p, dt)) return true;
      }
      return false;
    }
    if (c == '%') ++p;  // "%%" stands for one "%"
    char literal = pattern[p];
    // Literals match without regard to case, so a 'T' in the pattern also takes a 't'.
    if (t >= text.size() ||
        std::tolower(static_cast<unsigned char>(text[t])) != std::tolower(static_cast<unsigned char>(literal))) {
      return false;
    }
    ++t;
    ++p;
  }
  // Leftover text is a failure, which sends the recursion back to its next candidate.
  return t == text.size();
}

// width is a minimum: 7 gives "07" at width 2, and longer values are not cut. The buffer holds any
// int at the widths used here.
void append_number(std::string& out, int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  out += buffer;
}

}  // namespace

std::optional<DateTime> parse_date_time(std::string_view text, std::string_view pattern) {
  // Fields the pattern does not name keep these values, so "%H:%M" alone gives a time on
  // 1900-01-01.
  DateTime dt{1900, 1, 1, 0, 0, 0, 0};
  if (!match(text, 0, pattern, 0, dt)) return std::nullopt;
  if (!dt.is_valid()) return std::nullopt;
  return dt;
}

std::optional<DateTime> parse_known_date_time(std::string_view text) {
  // The order of the table decides how a text that fits two patterns is read.
  for (std::string_view pattern : DATE_TIME_FORMATS) {
    if (auto dt = parse_date_time(text, pattern)) return dt;
  }
  return std::nullopt;
}

DateTime get_date_time(std::optional<std::string_view> text, Clock& clock) {
  if (text) {
    if (auto dt = parse_known_date_time(*text)) return *dt;
  }
  return local_now(clock);
}

std::string format_date_time(const DateTime& dt, std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    // A single '%' at the very end is copied as it stands, since no directive follows it.
    if (pattern[p] != '%' || p + 1 == pattern.size()) {
      out += pattern[p];
      continue;
    }
    char directive = pattern[++p];
    switch (directive) {
      case 'Y': append_number(out, dt.year, 4); break;
      case 'm': append_number(out, dt.month, 2); break;
      case 'd': append_number(out, dt.day, 2); break;
      case 'H': append_number(out, dt.hour, 2); break;
      case 'M': append_number(out, dt.minute, 2); break;
      case 'S': append_number(out, dt.second, 2); break;
      case 'f': append_number(out, dt.microsecond, 6); break;
      case 'A': out += weekday_name(dt); break;
      case '%': out += '%'; break;
      default: throw Error(app_output("UNKNOWN_DATE_DIRECTIVE", std::string(1, directive)));
    }
  }
  return out;
}

std::string format_full(const DateTime& dt) { return format_date_time(dt, FULL_DATE_TIME_PATTERN); }

std::string format_bound(const DateTime& dt) {
  // A time of 12:00:05 is written without a fraction, but one microsecond later it ends in
  // "12:00:05.000001".
  return format_date_time(dt, dt.microsecond != 0 ? FULL_DATE_TIME_PATTERN : SECONDS_DATE_TIME_PATTERN);
}

std::string format_minute(const DateTime& dt) { return format_date_time(dt, MINUTE_DATE_TIME_PATTERN); }

}  // namespace dorvex
