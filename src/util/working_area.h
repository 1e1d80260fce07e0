// The agent's folders on disk, as a root service that shares its working folder with the database
// servers' accounts (group "dorvex"):
//
//   <working folder>/                 the agent's, marked with WORKING_FOLDER_MARK; sticky whenever
//                                     others may write to it, so nobody but root renames root's entries
//   <working folder>/dorvex_t/        the private area: owned by root, mode 0711
//   <working folder>/dorvex_t/<op>/   one fresh folder per operation (run, restore, script), 0700
//
// A folder is trusted when every level of its path is a directory owned by root that nobody else
// may write to (or that is sticky, as /tmp is), or a link owned by root that leads to such a
// folder. Root creates files only below trusted folders, and only new files (O_EXCL, never
// through a link), so no other user can make root write, run or delete something of their choice.
//
// A working folder is refused when it is a system folder, belongs to another user, lies under a
// folder others may change, or already holds entries the agent did not put there: giving such a
// folder to the group would change the rights of files that are not the agent's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/unique_fd.h"

namespace dorvex {

// A working folder the agent may not use; the text is WORKING_FOLDER_REFUSED with the reason.
class WorkingFolderRefused : public Error {
 public:
  using Error::Error;
};

inline constexpr std::string_view WORKING_FOLDER_MARK = ".dorvex-working-folder";
inline constexpr std::string_view PRIVATE_AREA_NAME = "dorvex_t";

// Why the folder is not trusted (the first level that fails), or nothing when it is. A level
// that does not exist yet is fine: it will be made by root. Never throws.
std::optional<std::string> untrusted_reason(const std::string& folder);

// Why the agent may not use this folder as its working folder, or nothing. Never throws.
std::optional<std::string> working_folder_refusal(const std::string& folder);

// Makes the working folder when missing (mode 0775, missing parents 0755), marks it as the
// agent's, and makes it sticky when others may write to it. Throws WorkingFolderRefused
// with the reason of working_folder_refusal() or untrusted_reason().
void claim_working_folder(const std::string& folder);

// Claims the working folder, then makes (or checks and repairs the mode of) its "dorvex_t":
// a directory owned by root, mode 0711. Returns "<working folder>/dorvex_t/". Throws
// WorkingFolderRefused when either is refused, Error when dorvex_t cannot be made.
std::string private_area(const std::string& working_folder);

// A new folder directly inside a trusted folder (the private area), mode 0700: named name, or
// name + "_" + n when that is taken. Returns its path ending in "/". Throws Error.
std::string make_operation_folder(const std::string& area, std::string_view name);

// A new file at path, opened for writing: created O_CREAT|O_EXCL|O_NOFOLLOW with exactly mode,
// its folder opened without following a link in its place. An existing file or link there is an
// error (EEXIST), never overwritten or followed. Throws Error with the path and the reason.
UniqueFd create_new_file(const std::string& path, mode_t mode = 0600);

// A new file in place of whatever has the name now: the name is unlinked first (a link itself,
// never its target), then created as create_new_file() does. For outputs that replace an
// earlier attempt's. Throws Error with the path and the reason.
UniqueFd replace_with_new_file(const std::string& path, mode_t mode = 0600);

// Writes all of data to fd (retrying short writes and EINTR); throws Error FAILED_WRITE_FILE
// naming path on failure.
void write_all(int fd, std::string_view data, const std::string& path);

}  // namespace dorvex
