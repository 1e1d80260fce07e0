// Splitting a large archive into parts and joining parts back, streamed in-process with a fixed
// buffer (memory does not grow with the file's size). Parts are named as "split -d" names them:
// prefix + "00" ... "89", then "9000" ... "9899", then "990000" and so on.
//
// Every file written here is created new, mode 0600: a name that already exists (a file, or a
// link planted to redirect the write) is refused and left untouched. Each write, fsync and close
// is checked, so a full disk or an I/O error is an Error (SPLIT_FILE_FAILED naming the path and
// the system's reason), never a short file; on any failure the files written so far are removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvex {

// The part suffix for the zero-based index, as split -d makes it.
std::string split_part_suffix(std::size_t index);

// Writes source into parts of at most max_size bytes named prefix + suffix; the source stays.
// An empty source gives no parts. Returns the parts' paths in order. Throws Error on failure
// (parts already written are removed).
std::vector<std::string> split_resource(std::uint64_t max_size, const std::string& source, const std::string& prefix);

// Concatenates every file whose path starts with prefix (sorted by name, the target itself
// excluded) into target, which must not exist yet. Throws Error on failure.
void join_split_resource(const std::string& prefix, const std::string& target);

// Concatenates the files, in the order given, into target, which must not exist yet. Throws Error
// on failure.
void join_files(const std::vector<std::string>& parts, const std::string& target);

}  // namespace dorvex
