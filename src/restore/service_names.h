// Checks on the names and folders the service sends for downloads and restores. They decide
// where files land on this server, so a name that is absolute or climbs with ".." is refused
// before anything is written: a hostile or broken service must not place files outside the
// download or restore folder.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// A name used as one folder or file name inside a local folder (a restore's ObjectName): not
// empty, no "/", not "." or "..", no NUL. Returns the name; raises RESTORE_UNSAFE_NAME naming
// what (e.g. "database name").
std::string checked_single_name(std::string_view name, std::string_view what);

// A stored file name (FileName): a relative path, not empty, without a ".." component or a NUL.
std::string checked_file_name(std::string_view name, std::string_view what = "file name");

// A folder inside a destination (Folder): may be empty or start with "/", but no component may
// be ".." and it may hold no NUL.
std::string checked_destination_folder(std::string_view folder, std::string_view what = "folder");

}  // namespace dorvex
