/*
 * Validates names and folders by plain text inspection, without touching the file system, and
 * returns an unchanged copy of what passes. The three checks differ in how much of a path they
 * allow, and each failure ends in refuse, which raises.
 */
#include "restore/service_names.h"

#include <algorithm>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {
namespace {

[[noreturn]] void refuse(std::string_view what, std::string_view name) {
  throw Error(app_output("RESTORE_UNSAFE_NAME", what, name));
}

// Compares whole components, so "a/../b" and "a/.." match while "..a" and "a..b" do not.
bool has_climbing_component(std::string_view path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    // With no further slash, find gives npos; min turns that into the text's end, so the last
    // component is examined too.
    const std::size_t end = std::min(path.find('/', begin), path.size());
    if (path.substr(begin, end - begin) == "..") return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

std::string checked_single_name(std::string_view name, std::string_view what) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    refuse(what, name);
  }
  return std::string(name);
}

std::string checked_file_name(std::string_view name, std::string_view what) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
      has_climbing_component(name)) {
    refuse(what, name);
  }
  return std::string(name);
}

std::string checked_destination_folder(std::string_view folder, std::string_view what) {
  if (folder.find('\0') != std::string_view::npos || has_climbing_component(folder)) refuse(what, folder);
  return std::string(folder);
}

}  // namespace dorvex
