/*
 * Completes utility maps by walking the fixed key table, taking a given value first, then an
 * alternative that exists on disk, then the default. The JSON pair turns such a map into text and
 * back.
 */
#include "config/util_paths.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace dorvex {

namespace {

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Only the alternative is tested on disk, and the result never includes root. An unknown key gives
// empty text, just as a key with an empty default does.
std::string get_path_to_utils(std::string_view key, std::string_view root) {
  for (const auto& [alt_key, alt_path] : ALTERNATIVE_AGENT_UTILS_PATH) {
    if (alt_key == key && file_exists(std::string(root) + std::string(alt_path))) return std::string(alt_path);
  }
  for (const auto& [util_key, path] : AGENT_UTILS_PATH) {
    if (util_key == key) return std::string(path);
  }
  return {};
}

UtilsPath renew_utils_path(UtilsPath paths, std::string_view root) {
  for (const auto& [key, unused] : AGENT_UTILS_PATH) {
    std::string k(key);
    // A present but empty value is kept here, whereas cross_params_and_default_util_path replaces
    // it.
    if (paths.find(k) == paths.end()) paths[k] = get_path_to_utils(key, root);
  }
  return paths;
}

UtilsPath cross_params_and_default_util_path(const std::map<std::string, std::optional<std::string>>& params,
                                              std::string_view root) {
  UtilsPath result;
  // Walking the table rather than the parameters leaves out keys that are not utilities.
  for (const auto& [key, unused] : AGENT_UTILS_PATH) {
    std::string k(key);
    auto it = params.find(k);
    if (it != params.end() && it->second && !it->second->empty()) {
      result[k] = *it->second;
    } else {
      result[k] = get_path_to_utils(key, root);
    }
  }
  return result;
}

std::string utils_path_to_json(const UtilsPath& paths) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : paths) object[key] = value;
  return object.dump();
}

UtilsPath utils_path_from_json(std::string_view text) {
  UtilsPath paths;
  // Malformed text gives a discarded value, which is not an object, so it also ends as an empty
  // map.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return paths;
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_string()) paths[key] = value.get<std::string>();
  }
  return paths;
}

}  // namespace dorvex
