#include "core/outside_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

using nlohmann::json;

// The member, or nullptr when the holder is not an object or has no such member.
// text without the blanks around it.
std::string_view without_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member when it is present and not null.
const json* given(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && !value->is_null() ? value : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A text std::stoll reads to its very end.
std::optional<std::int64_t> stoll_whole(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long number = std::stoll(text, &used);
    if (used == text.size()) return number;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<bool> boolean_ish_of(const json& value, bool trim) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (trim) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  }
  const std::string word = lower_ascii(std::string(text));
  return word == "true" || word == "1";
}

}  // namespace

bool has_value(const json& object, std::string_view key) { return given(object, key) != nullptr; }

std::optional<std::string> text_value(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> nullable_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_null()) return std::string();
  return text_value(object, key);
}

std::optional<std::string> optional_lenient_text(const json& object, std::string_view key) {
  const json* value = given(object, key);
  if (!value) return std::nullopt;
  return value->is_string() ? value->get<std::string>() : value->dump();
}

std::string lenient_text(const json& object, std::string_view key, std::string_view fallback) {
  auto text = optional_lenient_text(object, key);
  return text ? std::move(*text) : std::string(fallback);
}

std::string scalar_text(const json& object, std::string_view key, std::string_view fallback) {
  const json* value = given(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  if (value && (value->is_number() || value->is_boolean())) return value->dump();
  return std::string(fallback);
}

std::optional<std::string> text_or_number(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  if (value && value->is_number()) return value->dump();
  return std::nullopt;
}

std::optional<std::string> text_or_integer(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  if (value && value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> document_text(const json& object, std::string_view key) {
  const json* value = given(object, key);
  if (!value) return std::nullopt;
  return value->is_string() ? value->get<std::string>() : json_text(*value);
}

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::int64_t> integer_value(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

std::int64_t required_integer_value(const json& object, std::string_view key) {
  auto value = integer_value(object, key);
  if (!value) throw Error(app_output("MISSING_RUN_VALUE", key));
  return *value;
}

std::int64_t truncated_number(const json& object, std::string_view key, std::int64_t fallback) {
  const json* value = member(object, key);
  if (value && value->is_number_integer()) return value->get<std::int64_t>();
  if (value && value->is_number_float()) return static_cast<std::int64_t>(value->get<double>());
  return fallback;
}

std::optional<std::int64_t> integer_or_numeric_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_number_integer()) return value->get<std::int64_t>();
  if (value && value->is_string()) return stoll_whole(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> fitting_integer_or_numeric_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return integer_or_numeric_text(object, key);
}

std::optional<std::int64_t> number_or_numeric_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_number()) return value->get<std::int64_t>();
  return integer_or_numeric_text(object, key);
}

std::optional<std::int64_t> integer_or_decimal_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_number_integer()) return value->get<std::int64_t>();
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> integer_or_digits_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_number_integer()) return value->get<std::int64_t>();
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = without_blanks(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

std::optional<std::int64_t> integer_or_signed_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_number_integer()) return value->get<std::int64_t>();
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = without_blanks(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  // One sign at most: from_chars takes a '-' itself, so a '+' must be followed by a digit.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::int64_t> loose_integer(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e15) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> integer_or_real_whole_part(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_number_integer()) return value->get<std::int64_t>();
  if (value && value->is_number_float()) {
    const double d = value->get<double>();
    if (std::isfinite(d) && d >= 0 && d < 9.0e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_like(const json& object, std::string_view key) {
  const json* value = given(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (number == static_cast<double>(static_cast<std::int64_t>(number))) return static_cast<std::int64_t>(number);
  }
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

bool strict_true(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

bool true_or_nonzero_integer(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return value && value->is_number_integer() && value->get<std::int64_t>() != 0;
}

bool boolean_ish(const json& object, std::string_view key, bool fallback) {
  const json* value = given(object, key);
  return value ? boolean_ish_of(*value, false).value_or(fallback) : fallback;
}

std::optional<bool> trimmed_boolean_ish(const json& object, std::string_view key) {
  const json* value = given(object, key);
  return value ? boolean_ish_of(*value, true) : std::nullopt;
}

std::optional<bool> true_false_word(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_boolean()) return value->get<bool>();
  if (!value || !value->is_string()) return std::nullopt;
  const std::string word = lower_ascii(value->get<std::string>());
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

std::optional<bool> boolean_or_number(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value && value->is_boolean()) return value->get<bool>();
  if (value && value->is_number()) return value->get<double>() != 0;
  return std::nullopt;
}

std::optional<bool> flag_or_true_word(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_string()) return *value == "True" || *value == "true";
  return std::nullopt;
}

bool true_word(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && ((value->is_boolean() && value->get<bool>()) || (value->is_string() && (*value == "True" || *value == "true")));
}

bool false_word(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && ((value->is_boolean() && !value->get<bool>()) || (value->is_string() && *value == "False"));
}

}  // namespace dorvex
