// Archive sets on disk: splitting an archive into parts, turning a set of parts back into the
// files it holds, and the small name tests the pipeline and the restores use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/subprocess.h"

namespace dorvex {

// Splits source into parts prefix + "00", "01", ... of at most max_size bytes and returns their
// full paths sorted by name; the source stays.
std::vector<std::string> split_file(const std::string& source, const std::string& prefix, std::uint64_t max_size);

// Extracts a backup set into target_folder: several files are parts, joined in name order into
// "unsplit.<ext>" there (the parts are deleted); 7-Zip extracts when installed or for ".7z",
// unzip for ".zip" otherwise. Returns the full paths of the entries new in target_folder.
std::vector<std::string> decompress(std::vector<std::string> archives, const std::string& target_folder,
                                    const std::string& password,
                                    ProcessRunner& runner = default_process_runner());

// True when any name ends with ".7z" or ".zip".
bool is_archive(const std::vector<std::string>& file_names);
// The text after the last "." (empty without one).
std::string get_ext(std::string_view file_name);
// ".7z" for "M7Zip" and "E7Zip", else ".zip".
std::string get_archive_ext(std::string_view method_or_engine);
// True for "C:\..." forms.
bool is_windows_path(std::string_view path);

}  // namespace dorvex
