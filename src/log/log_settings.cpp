#include "log/log_settings.h"

#include <cerrno>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/outside_values.h"
#include "log/dynamic_settings.h"

namespace dorvex {

namespace {

LogSettings& settings_instance() {
  static LogSettings settings;
  return settings;
}

bool is_permission_digits(long long value) {
  if (value < 0 || value > 777) return false;
  for (long long v = value; v > 0; v /= 10) {
    if (v % 10 > 7) return false;
  }
  return true;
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
  result.is_active = true_word(object, DYNAMIC_SETTING_LOGGING_ACTIVATED);
  result.log_level = optional_lenient_text(object, DYNAMIC_SETTING_LOGGING_LEVEL);

  result.log_line_size = 120;
  if (object.contains(DYNAMIC_SETTING_LOGGING_DEBUG_SIZE)) {
    auto n = loose_integer(object, DYNAMIC_SETTING_LOGGING_DEBUG_SIZE);
    // A negative length has no meaning for cutting a text: it is as invalid as a word.
    if (!n || *n < 0 || *n > std::numeric_limits<int>::max()) return std::nullopt;
    result.log_line_size = static_cast<int>(*n);
  }

  result.base_permissions = 775;
  if (object.contains(DYNAMIC_SETTING_BASE_PERMISSION)) {
    auto n = loose_integer(object, DYNAMIC_SETTING_BASE_PERMISSION);
    // Digits 8 and 9 or more than three digits would give the working folder a mode nobody meant.
    if (!n || !is_permission_digits(*n)) return std::nullopt;
    result.base_permissions = static_cast<int>(*n);
  }

  result.rm_temp_files = !false_word(object, DYNAMIC_SETTING_LOGGING_RM_TEMP_FILES);
  result.mysqlbinlog_additional_arguments = lenient_text(object, DYNAMIC_SETTING_LOGGING_MYSQLBINLOG_ADDITIONAL_ARGUMENTS);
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
