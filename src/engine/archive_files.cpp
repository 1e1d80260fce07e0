#include "engine/archive_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "native/compression.h"
#include "native/split_files.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::set<std::string> entries_of(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

// The archive kind of a set: a part's name ends in its split suffix ("x.zip.00", "x.zip00"),
// which is not the kind, so the digits are looked past when the plain extension is not one.
std::string archive_set_ext(const std::string& name) {
  std::string ext = get_ext(name);
  if (ext == "zip" || ext == "7z") return ext;
  std::string stem = name;
  while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
  if (!stem.empty() && stem.back() == '.') stem.pop_back();
  const std::string inner = get_ext(stem);
  return inner == "zip" || inner == "7z" ? inner : ext;
}

}  // namespace

std::vector<std::string> split_file(const std::string& source, const std::string& prefix, std::uint64_t max_size) {
  return log_call(LogContract::Method, "split_file", [&] {
    std::vector<std::string> parts = split_resource(max_size, source, prefix);
    std::sort(parts.begin(), parts.end());
    return parts;
  }, source, prefix, max_size);
}

std::vector<std::string> decompress(std::vector<std::string> archives, const std::string& target_folder,
                                    const std::string& password, ProcessRunner& runner) {
  return log_call(LogContract::Method, "decompress", [&] {
    if (archives.empty()) throw Error(app_output("NOT_AN_ARCHIVE", ""));
    const std::string ext = archive_set_ext(fs::path(archives.front()).filename().string());
    std::string folder = target_folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string archive = archives.front();
    if (archives.size() > 1) {
      std::sort(archives.begin(), archives.end());
      archive = folder + "/unsplit." + ext;
      // Joined from the exact list given, not from whatever else shares the name.
      join_files(archives, archive);
      for (const auto& part : archives) {
        std::error_code ignored;
        fs::remove(part, ignored);
      }
    }
    const std::set<std::string> before = entries_of(folder);
    Compressor compressor(runner);
    if (Compressor::check_installed_util("7z") || ext == "7z")
      compressor.decompress_by_7zip(archive, folder, password);
    else if (ext == "zip")
      compressor.decompress_by_unzip(archive, folder, password);
    else
      throw Error(app_output("NOT_AN_ARCHIVE", archive));
    std::vector<std::string> added;
    for (const auto& name : entries_of(folder))
      if (!before.count(name)) added.push_back(folder + "/" + name);
    return added;
  }, archives, target_folder, Secret{password});
}

bool is_archive(const std::vector<std::string>& file_names) {
  return std::any_of(file_names.begin(), file_names.end(),
                     [](const std::string& name) { return ends_with(name, ".7z") || ends_with(name, ".zip"); });
}

std::string get_ext(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(file_name.substr(dot + 1));
}

std::string get_archive_ext(std::string_view method_or_engine) {
  return method_or_engine == "M7Zip" || method_or_engine == "E7Zip" ? ".7z" : ".zip";
}

bool is_windows_path(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\';
}

}  // namespace dorvex
