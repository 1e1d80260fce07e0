// Small text functions shared by every subsystem. All work on bytes; case folding is ASCII only,
// which is what the words they compare ("true", "localhost", catalog keys) need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// text without suffix at its end; with repeated, as often as the suffix recurs there.
// An empty suffix leaves the text unchanged.
std::string strip_end(std::string_view text, std::string_view suffix, bool repeated = true);

// The text is absent or "".
bool is_empty(std::optional<std::string_view> text);
bool is_not_empty(std::optional<std::string_view> text);

// Escapes backticks and double quotes outside single-quoted parts of an SQL text with a backslash
// (unless the output already ends with one), so a shell running the script leaves them alone.
std::string escape_backticks(std::string_view sql);

// The text, lower-cased, equals "true". An absent text is false.
bool is_text_true(std::optional<std::string_view> text);

// The value, or default_value when it is absent.
std::string check_none(const std::optional<std::string>& value, std::string_view default_value = "");

// The lines of text, split at "\n", each without a trailing "\r"; a final line break ends the last
// line and adds no empty one.
std::vector<std::string> split_lines(const std::string& text);

// text without white space (blank, tab, line breaks, form feed, vertical tab) at both ends.
std::string trim_white_space(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// The first max_chars characters of a UTF-8 text, never cutting a character in two.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace dorvex
