/*
 * Copies environ into owned strings, then builds the new list in two passes: the first finds the
 * saved value, the second keeps every entry but the current LD_LIBRARY_PATH, and the saved value
 * is appended last.
 */
#include "platform/process_environment.h"

#include <optional>
#include <string_view>

#include "log/log.h"

extern char** environ;

namespace dorvex {

namespace {

constexpr std::string_view kLibraryPath = "LD_LIBRARY_PATH";
constexpr std::string_view kLibraryPathOrig = "LD_LIBRARY_PATH_ORIG";

bool has_name(std::string_view entry, std::string_view name) {
  // The '=' must follow the name at once, so LD_LIBRARY_PATH does not match an
  // LD_LIBRARY_PATH_ORIG entry.
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

Environment current_environment() {
  Environment out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

}  // namespace

Environment restore_library_path(const Environment& environment) {
  std::optional<std::string> original;
  for (const auto& entry : environment) {
    // Of duplicates the last one wins; an empty saved value still counts and yields
    // "LD_LIBRARY_PATH=".
    if (has_name(entry, kLibraryPathOrig)) original = entry.substr(kLibraryPathOrig.size() + 1);
  }
  Environment out;
  out.reserve(environment.size() + 1);
  for (const auto& entry : environment) {
    if (!has_name(entry, kLibraryPath)) out.push_back(entry);
  }
  if (original) out.push_back(std::string(kLibraryPath) + "=" + *original);
  return out;
}

Environment get_env_for_invoke_system_command() {
  Environment environment = current_environment();
  try {
    return restore_library_path(environment);
  } catch (const std::exception& error) {
    log_error(error, "Can't get env");
    return environment;
  }
}

}  // namespace dorvex
