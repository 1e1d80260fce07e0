// File system work of the folder destination, also used to fetch objects back: a streamed copy
// of a file or a whole folder that appears under its final name only when complete, and the
// creation of destination folders.
//
// copy_into_place copies to a temporary name beside the target (".dorvex-upload-<pid>-<name>")
// and renames it into place, replacing what the target held; a failed or interrupted copy never
// leaves a partial object under the target's name, and the temporary copy is removed on failure
// (without following links below it). Copied files are created new with mode 0600
// (O_EXCL|O_NOFOLLOW: a link planted at the temporary name is never written through). Files are
// copied in bounded pieces (never read whole); every write, fsync and close is checked, each file
// is flushed to disk before the rename and the rename itself is synced, so a full disk or an I/O
// error is a failure, never a short object reported as sent. The current deadline
// (util/deadline.h) is checked between pieces. Inside a folder, symbolic links are copied as
// links and special files (sockets, pipes, devices) are skipped.
//
// Every file operation goes through the given FileSystem (util/file_system.h), the real one unless
// a test passes its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/file_system.h"

namespace dorvex {

// Prefix of the temporary names; listings leave such entries out.
inline constexpr std::string_view TEMPORARY_UPLOAD_PREFIX = ".dorvex-upload-";

// Throws Error (DESTINATION_FILE_OPERATION_FAILED) naming the path and the system's reason.
void copy_into_place(const std::string& source, const std::string& target,
                     FileSystem& files = system_file_system());

// Creates path and its missing parents with mode 0775, giving the "dorvex" group (when it exists)
// the folders it creates. Throws Error when a folder cannot be made.
void create_directory(const std::string& path, FileSystem& files = system_file_system());

// Removes a file, link or folder with everything below it (links are removed, never followed;
// remove_path of util/files.h). Throws Error when something cannot be removed.
void remove_tree(const std::string& path, FileSystem& files = system_file_system());

// folder followed by "/" unless it is empty or ends in one: where an adapter's local files are.
std::string folder_with_slash(const std::string& folder);

// A download's target: a new private file at path (create_new_file of util/working_area.h, 0600)
// that fill(fd) writes, then flushed to disk and closed. When fill throws or the flush fails, the
// partial file is removed and the error raised (DESTINATION_FILE_OPERATION_FAILED for the flush).
void write_new_file(const std::string& path, const std::function<void(int fd)>& fill);

}  // namespace dorvex
