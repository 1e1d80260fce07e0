// The server's binary log files as an incremental MySQL backup reads them: the index file (one
// binary log per line, oldest first, as an absolute path or a name relative to the binary log
// folder), where each listed log lies, and its copy into a backup folder.
//
// The folder and the index path come from the server; the names come from the index, a file the
// agent does not own. A name never leads outside the binary log folder: one that would (a ".."
// component, a path under another folder) is refused, and a listed file is opened without
// following a link. Copies are new files (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvex {

// The index's lines, oldest first: each stripped of blanks and a carriage return, empty ones left
// out. Throws Error when the file cannot be read.
std::vector<std::string> read_binlog_index(const std::string& index_path);

// The last line of the index (the binary log written now), or nothing for an empty index.
std::optional<std::string> last_binlog_in_index(const std::string& index_path);

// Where the listed binary log lies: the listed path when it starts with the folder, else
// folder + "/" + listed. Throws Error (BINLOG_NAME_OUTSIDE_FOLDER) when that is not a file
// directly inside the folder.
std::string binlog_file_path(const std::string& folder, const std::string& listed);

// Copies the binary log at source (a path binlog_file_path gave) to a new file target; returns the
// bytes copied. A source that is missing, a link or not a regular file fails with
// "Binlog file {0} does not exist or is not available"; a target that exists fails too.
std::int64_t copy_binlog_file(const std::string& source, const std::string& target);

}  // namespace dorvex
