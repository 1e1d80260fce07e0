#include "log/log_settings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "log/dynamic_settings.h"

namespace dorvex {

namespace {

LogSettings& settings_instance() {
  static LogSettings settings;
  return settings;
}

// The integer a value stands for: a JSON integer, a finite JSON real (its whole part), or a text
// of digits with an optional sign and surrounding blanks. Anything else does not convert.
std::optional<long long> integer_of(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<unsigned long long>() >
                                          static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e15) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long result = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return result;
  }
  return std::nullopt;
}

bool is_permission_digits(long long value) {
  if (value < 0 || value > 777) return false;
  for (long long v = value; v > 0; v /= 10) {
    if (v % 10 > 7) return false;
  }
  return true;
}

// The value as a text when it is one, else its JSON form; null counts as absent.
std::optional<std::string> text_of(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The values the file gives, or nothing when it cannot be used at all.
std::optional<LogSettings> parse_settings(const std::string& text, const LogSettings& current) {
  auto object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;  // also the "discarded" value of a parse error

  LogSettings result = current;
  auto find = [&](std::string_view key) -> const nlohmann::json* {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };

  const nlohmann::json* active = find(DYNAMIC_SETTING_LOGGING_ACTIVATED);
  result.is_active = active && ((active->is_boolean() && active->get<bool>()) ||
                                (active->is_string() && (*active == "True" || *active == "true")));

  const nlohmann::json* level = find(DYNAMIC_SETTING_LOGGING_LEVEL);
  result.log_level = level ? text_of(*level) : std::nullopt;

  result.log_line_size = 120;
  if (const nlohmann::json* size = find(DYNAMIC_SETTING_LOGGING_DEBUG_SIZE)) {
    auto n = integer_of(*size);
    // A negative length has no meaning for cutting a text: it is as invalid as a word.
    if (!n || *n < 0 || *n > std::numeric_limits<int>::max()) return std::nullopt;
    result.log_line_size = static_cast<int>(*n);
  }

  result.base_permissions = 775;
  if (const nlohmann::json* permissions = find(DYNAMIC_SETTING_BASE_PERMISSION)) {
    auto n = integer_of(*permissions);
    // Digits 8 and 9 or more than three digits would give the working folder a mode nobody meant.
    if (!n || !is_permission_digits(*n)) return std::nullopt;
    result.base_permissions = static_cast<int>(*n);
  }

  const nlohmann::json* remove = find(DYNAMIC_SETTING_LOGGING_RM_TEMP_FILES);
  result.rm_temp_files = !(remove && ((remove->is_boolean() && !remove->get<bool>()) ||
                                      (remove->is_string() && *remove == "False")));

  const nlohmann::json* binlog = find(DYNAMIC_SETTING_LOGGING_MYSQLBINLOG_ADDITIONAL_ARGUMENTS);
  result.mysqlbinlog_additional_arguments = binlog ? text_of(*binlog).value_or("") : "";
  return result;
}

}  // namespace

const LogSettings& log_settings() { return settings_instance(); }

void set_log_settings(const LogSettings& settings) { settings_instance() = settings; }

void reload_log_settings() {
  LogSettings& current = settings_instance();
  try {
    auto text = read_whole_file(dynamic_settings_path());
    std::optional<LogSettings> read = text ? parse_settings(*text, current) : std::nullopt;
    if (read) {
      current = std::move(*read);
      return;
    }
  } catch (...) {
    // Falls through to the fallback values: reading the settings never stops the program.
  }
  current.is_active = false;
  current.log_level = "DEBUG";
  current.log_line_size = 120;
  current.base_permissions = 775;
}

}  // namespace dorvex
