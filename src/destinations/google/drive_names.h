// Texts of the Drive API built from outside names: query literals and the destination folder.
//
// Query strings (the files.list q language) are single-quoted, with "\" and "'" escaped by a
// backslash; every other character, "#", "%", '"' and non-ASCII letters included, stays as it is
// (the whole query is percent-encoded later, as a URL parameter).
//
// A destination path is either a folder link (any text that starts with a URL scheme), whose last
// path segment is the folder's id, or a path of folder names below the drive's root, in which
// backslashes count as slashes and empty levels are skipped; "" is the root itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// text as a q-language string literal, quotes included.
std::string drive_query_literal(std::string_view text);

struct DriveFolder {
  std::string linked_id;             // the folder id of a link, "" for a path
  std::vector<std::string> names;    // the levels of a path below the root
};

// Throws Error (GOOGLE_DRIVE_BAD_FOLDER_LINK) for a link whose path has no segment to use.
DriveFolder parse_drive_folder(std::string_view destination_path);

}  // namespace dorvex
