/*
 * Small text helpers that build their results as new strings and leave their input untouched. They
 * share no state, and absent optional texts are handled before their contents are read.
 */
#include "util/strings.h"

namespace dorvex {

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string strip_end(std::string_view text, std::string_view suffix, bool repeated) {
  // Every text ends with an empty suffix, so the loop below would never finish without this
  // return.
  if (suffix.empty()) return std::string(text);
  while (text.ends_with(suffix)) {
    text.remove_suffix(suffix.size());
    if (!repeated) break;
  }
  return std::string(text);
}

bool is_empty(std::optional<std::string_view> text) { return !text || text->empty(); }

bool is_not_empty(std::optional<std::string_view> text) { return !is_empty(text); }

std::string escape_backticks(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + sql.size() / 8);
  bool inside_quotes = false;
  for (char c : sql) {
    // A doubled quote inside a literal, as in 'it''s', flips the flag twice and so leaves it as it
    // was.
    if (c == '\'') {
      inside_quotes = !inside_quotes;
    } else if (!inside_quotes && (c == '`' || c == '"') && !out.ends_with('\\')) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

bool is_text_true(std::optional<std::string_view> text) { return text && to_lower_ascii(*text) == "true"; }

std::string check_none(const std::optional<std::string>& value, std::string_view default_value) {
  return value ? *value : std::string(default_value);
}

std::string trim_white_space(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < text.size() && chars < max_chars) {
    // The lead byte is taken first and its continuation bytes after it, so "héllo" with max_chars
    // 2 yields three bytes.
    ++end;
    // Continuation bytes (10xxxxxx) belong to the character already counted.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return std::string(text.substr(0, end));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n" leaves start at the size and ends with one line, whereas "a\n\nb" gives three, the
  // middle one empty.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace dorvex
