#include "destinations/google/drive_names.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "util/url.h"

namespace dorvex {

std::string drive_query_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

DriveFolder parse_drive_folder(std::string_view destination_path) {
  const std::string path = trimmed(destination_path);
  DriveFolder folder;
  if (is_url_valid(path) && path.find("://") != std::string::npos) {
    const std::string url_path = get_url_path(path);
    std::string_view segments = url_path;
    while (!segments.empty() && segments.back() == '/') segments.remove_suffix(1);
    const std::size_t last = segments.rfind('/');
    folder.linked_id = std::string(last == std::string_view::npos ? segments : segments.substr(last + 1));
    if (folder.linked_id.empty()) throw Error(app_output("GOOGLE_DRIVE_BAD_FOLDER_LINK", path));
    return folder;
  }
  std::string level;
  for (char c : path) {
    if (!is_separator(c)) {
      level += c;
      continue;
    }
    if (!level.empty()) folder.names.push_back(std::move(level));
    level.clear();
  }
  if (!level.empty()) folder.names.push_back(std::move(level));
  return folder;
}

}  // namespace dorvex
