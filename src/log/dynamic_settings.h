// The dynamic settings file, <app dir>/dynamic_settings.json: one JSON object of diagnostic
// switches that the console, the interactive menu and the service's messages change.
//
// The file is read whole and rewritten whole by several processes without a lock; the last writer
// wins. Every write goes to a temporary file in the same directory that is then renamed over the
// old one, so a reader sees either the old or the new content, never half of it. The file is
// written with mode 0600. The values a process works with are read by reload_log_settings()
// (log/log_settings.h); these operations only read and write the file.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// Keys of the file.
inline constexpr std::string_view DYNAMIC_SETTING_LOGGING_ACTIVATED = "is_logging_activated";
inline constexpr std::string_view DYNAMIC_SETTING_LOGGING_LEVEL = "level";
inline constexpr std::string_view DYNAMIC_SETTING_LOGGING_DEBUG_SIZE = "debug-size";
inline constexpr std::string_view DYNAMIC_SETTING_BASE_PERMISSION = "base-permissions";
inline constexpr std::string_view DYNAMIC_SETTING_LOGGING_RM_TEMP_FILES = "rm-temp-files";
inline constexpr std::string_view DYNAMIC_SETTING_LOGGING_MYSQLBINLOG_ADDITIONAL_ARGUMENTS =
    "mysqlbinlog-additional-arguments";

// Full path of the file in the current application directory.
std::string dynamic_settings_path();

// The parsed object, or an empty object when the file does not exist. The text read is logged as
// a data line. Throws Error (INVALID_DYNAMIC_SETTINGS) when the file exists but cannot be read or
// does not hold a JSON object.
nlohmann::json get_dynamic_settings();

// The value under key, or nothing when the file or the key is absent. Throws as get_dynamic_settings.
std::optional<nlohmann::json> get_dynamic_settings_value(std::string_view key);

// The value under key in its text form (a text as it is, true/false as "True"/"False", other
// values as JSON), or nothing. For showing a setting "as stored".
std::optional<std::string> get_dynamic_settings_value_text(std::string_view key);

// Reads the object (empty when the file does not exist), sets key to value and writes the whole
// object back, other keys in their order. Throws Error when the existing file is not a JSON object
// (it is left untouched) or the new file cannot be written.
void update_dynamic_settings_property(std::string_view key, const nlohmann::json& value);

// The same for the two forms the writers use, without needing the JSON headers:
// a text ("True", "DEBUG", ...) and a JSON true/false.
void update_dynamic_settings_text(std::string_view key, std::string_view text);
void update_dynamic_settings_flag(std::string_view key, bool flag);

// Replaces the file's content with text, unchanged. Throws Error (FAILED_SAVE_DYNAMIC_SETTINGS).
void save_dynamic_settings(std::string_view text);

}  // namespace dorvex
