// File and directory helpers: sizes, listings, free space and removal of temporary files.
//
// Walks never follow symbolic links below the starting path: a link inside a tree is neither
// counted nor entered, and removal deletes the link itself, never what it points to (even when a
// directory is swapped for a link while the removal runs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// get_resource_size: the size of a file, or the total size of the regular files at any depth
// below a directory. Throws Error "A resource "{0}" doesn't exist. " for a missing path.
std::int64_t get_resource_size(std::string_view path);

// get_directory_size: the total size of the regular files at any depth below a directory.
// Throws Error for a missing or unreadable directory.
std::int64_t get_directory_size(std::string_view path);

// get_files_in_directory: the names of the entries of a directory, sorted. Throws Error when it
// cannot be read.
std::vector<std::string> get_files_in_directory(std::string_view path);

// remove_file_or_dir: only while the setting rm-temp-files is on (log/log_settings.h), removes each
// existing path: a file or link as such, a directory with everything below it. Missing paths are
// skipped. Refuses an empty path and the root directory. Throws Error when a removal fails.
void remove_file_or_dir(const std::vector<std::string>& paths);

// Removes one path whatever the settings say: a file or link as such, a directory with
// everything below it, through descriptors so that nothing below it is followed out of the tree
// even when entries are swapped for links during the removal. A missing path is no error.
// Refuses an empty path and the root directory; throws Error when a removal fails.
void remove_path(const std::string& path);

// get_client_free_space: bytes available to the agent on the file system of path; 0 (after the
// data line "Failed to get free disk space data. "...". ") when that cannot be read.
std::int64_t get_client_free_space(std::string_view path);

// is_path_exists_and_valid: false when the path holds a backslash or does not exist.
bool is_path_exists_and_valid(std::string_view path);

}  // namespace dorvex
