/*
 * Reads and changes a single JSON object kept in a settings file. Nothing is cached: each getter
 * parses the file again, and each property update reads the whole object, sets one key and
 * replaces the file atomically. The text and flag updates funnel into the property update, while
 * saving a whole text bypasses the reading step.
 */
#include "log/dynamic_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "log/atomic_file.h"
#include "log/log.h"

namespace dorvex {

namespace {

// Read and write for the owner only. The replacement sets this mode explicitly, so a file that had
// wider rights loses them on the next write.
constexpr mode_t kSettingsFileMode = 0600;

// The file's text, or nothing when it does not exist. Throws when it exists but cannot be read.
std::optional<std::string> read_settings_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once because stat() below may overwrite errno, and the error should name why
    // opening failed.
    int saved = errno;
    struct stat info {};
    // Only a file that is really absent counts as empty. Treating an unreadable one the same way
    // would let the next update replace all its settings with a single key.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
    throw Error(app_output("INVALID_DYNAMIC_SETTINGS", path, std::strerror(saved)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Error(app_output("INVALID_DYNAMIC_SETTINGS", path, "read failed"));
  return text.str();
}

// The file's object in its own key order; an empty object when there is no file.
nlohmann::ordered_json read_settings_object(const std::string& path) {
  auto text = read_settings_text(path);
  if (!text) return nlohmann::ordered_json::object();
  log_data(*text);
  // Malformed text parses to a discarded value, which is not an object, so it raises the same
  // error as an array would. An empty file fails this way too, unlike a missing one.
  auto object = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) throw Error(app_output("INVALID_DYNAMIC_SETTINGS", path, "not a JSON object"));
  return object;
}

void write_settings(std::string_view text) {
  log_detail::replace_file_atomically(dynamic_settings_path(), text, kSettingsFileMode,
                                      "FAILED_SAVE_DYNAMIC_SETTINGS");
}

}  // namespace

std::string dynamic_settings_path() { return app_path(config::DYNAMIC_SETTINGS_FILE_NAME); }

nlohmann::json get_dynamic_settings() {
  return log_call(LogContract::Method, "Helper.get_dynamic_settings", [&] {
    // Through the ordered reader so that both readers agree on what counts as valid.
    return nlohmann::json(read_settings_object(dynamic_settings_path()));
  });
}

std::optional<nlohmann::json> get_dynamic_settings_value(std::string_view key) {
  return log_call(
      LogContract::Method, "Helper.get_dynamic_settings_value",
      [&]() -> std::optional<nlohmann::json> {
        auto settings = read_settings_object(dynamic_settings_path());
        auto it = settings.find(key);
        // A key stored with null is still found and returns a JSON null; only an absent key
        // returns nothing.
        if (it == settings.end()) return std::nullopt;
        return nlohmann::json(*it);
      },
      key);
}

std::optional<std::string> get_dynamic_settings_value_text(std::string_view key) {
  auto value = get_dynamic_settings_value(key);
  if (!value) return std::nullopt;
  // Strings come back without quotes, true as "True", null as "None", and the rest as JSON, so 5
  // gives "5".
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
  if (value->is_null()) return "None";
  return value->dump();
}

void update_dynamic_settings_property(std::string_view key, const nlohmann::json& value) {
  log_call(
      LogContract::Method, "Helper.update_dynamic_settings_property",
      [&] {
        auto settings = read_settings_object(dynamic_settings_path());
        // An existing key keeps its place and a new one goes to the end. Without a file, this
        // starts from an empty object and the write creates it.
        settings[std::string(key)] = value;
        write_settings(settings.dump(4) + "\n");
      },
      key, value);
}

void update_dynamic_settings_text(std::string_view key, std::string_view text) {
  update_dynamic_settings_property(key, nlohmann::json(std::string(text)));
}

void update_dynamic_settings_flag(std::string_view key, bool flag) {
  update_dynamic_settings_property(key, nlohmann::json(flag));
}

void save_dynamic_settings(std::string_view text) {
  // The text is written as given, without parsing, so the caller must pass a JSON object;
  // otherwise the next read raises INVALID_DYNAMIC_SETTINGS.
  log_call(LogContract::Method, "Helper.save_dynamic_settings", [&] { write_settings(text); }, text);
}

}  // namespace dorvex
