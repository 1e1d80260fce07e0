/*
 * Sizes, listings and removals below a directory work through open descriptors and names relative
 * to them, not through rebuilt paths. A shared lister reads all the names of one directory first,
 * and the recursive walks then visit them without following links. The path text passed along
 * serves only error messages. The public functions turn a caller's path into the first descriptor
 * and add the checks and logging around the walk.
 */
#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "core/unique_fd.h"

namespace dorvex {

namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

[[noreturn]] void directory_error(std::string_view path, int error) {
  throw Error(app_output("FAILED_READ_DIRECTORY", path, std::strerror(error)));
}

// Opens a directory below parent without following a link in its place.
UniqueFd open_directory_at(int parent, const char* name) {
  // If name is a link the open fails, so a walk cannot be led out of the tree by a directory
  // swapped for a link.
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Names in an open directory other than "." and "..". The descriptor stays with the caller.
std::vector<std::string> entry_names(int dir_fd, std::string_view shown_path) {
  // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over. It
  // shares its read position with dir_fd, so a second listing of the same descriptor would start
  // where this one ended.
  int copy = ::dup(dir_fd);
  if (copy < 0) directory_error(shown_path, errno);
  DirHandle dir(::fdopendir(copy));
  if (!dir) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(copy);
    directory_error(shown_path, error);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it must
  // be 0 before each call.
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) directory_error(shown_path, errno);
  return names;
}

// Sum of the regular files below an open directory; links and other special files count nothing.
// An entry that vanishes during the walk counts nothing either.
std::int64_t size_below(int dir_fd, const std::string& shown_path) {
  std::int64_t total = 0;
  for (const std::string& name : entry_names(dir_fd, shown_path)) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      // This is the file's length, not the disk space it takes; a file with two hard links in the
      // tree counts twice.
      total += st.st_size;
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd child = open_directory_at(dir_fd, name.c_str());
      // A subdirectory that cannot be opened adds 0, but a failure while listing an opened one
      // ends the whole walk with an Error.
      if (child.valid()) total += size_below(child.get(), shown_path + "/" + name);
    }
  }
  return total;
}

std::int64_t directory_size(std::string_view path) {
  std::string p(path);
  // Without O_NOFOLLOW a link given as the starting path is followed, unlike links met further
  // down.
  UniqueFd dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) directory_error(path, errno);
  return size_below(dir.get(), p);
}

[[noreturn]] void removal_error(const std::string& path, int error) {
  throw Error(app_output("FAILED_REMOVE_PATH", path, std::strerror(error)));
}

// Removes name inside parent: a non-directory is unlinked; a directory is emptied through
// descriptors opened without following links, then removed.
void remove_at(int parent, const std::string& name, const std::string& shown_path) {
  // Trying the unlink first spares a separate look at the type, which could be out of date by the
  // time it was used.
  if (::unlinkat(parent, name.c_str(), 0) == 0) return;
  int error = errno;
  if (error == ENOENT) return;
  // These are the errors by which unlink reports a directory (EISDIR on Linux, EPERM in POSIX).
  // EPERM can have other causes, in which case opening it as a directory fails below and the
  // second unlink supplies the error to report.
  if (error != EISDIR && error != EPERM) removal_error(shown_path, error);
  UniqueFd dir = open_directory_at(parent, name.c_str());
  if (!dir.valid()) {
    // Replaced by something else since the unlink: try once more as a plain entry.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
    removal_error(shown_path, errno);
  }
  // The names were collected before the first removal, so deleting entries does not disturb the
  // listing.
  for (const std::string& entry : entry_names(dir.get(), shown_path)) {
    remove_at(dir.get(), entry, shown_path + "/" + entry);
  }
  // Succeeds only on an empty directory, so an entry added during the walk leads to an Error.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) removal_error(shown_path, errno);
}

}  // namespace

void remove_path(const std::string& path) {
  if (path.empty()) throw Error(app_output("REFUSED_REMOVE_PATH", path));
  // The path is made absolute and "." and ".." are resolved as text before the checks, so
  // "/tmp/.." is recognised as the root. "/tmp/x/../y/" becomes "/tmp/y/", and the next step drops
  // the slash to leave the name "y".
  fs::path normal = fs::absolute(fs::path(path)).lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
  if (normal == normal.root_path()) throw Error(app_output("REFUSED_REMOVE_PATH", path));
  std::string parent_path = normal.parent_path().string();
  std::string name = normal.filename().string();
  struct stat st {};
  // lstat looks at the link itself, so a link to a directory skips the check below and is later
  // unlinked, leaving its target alone.
  if (::lstat(normal.c_str(), &st) != 0) return;  // nothing there
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    // Compares the identity of the directories rather than their names, which catches the root
    // mounted under another path.
    if (fs::equivalent(normal, "/", ec)) throw Error(app_output("REFUSED_REMOVE_PATH", path));
  }
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) removal_error(path, errno);
  remove_at(parent.get(), name, path);
}

std::int64_t get_resource_size(std::string_view path) {
  return log_call(LogContract::Method, "Helper.get_resource_size", [&]() -> std::int64_t {
    std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) throw Error(app_output("RESOURCE_DOES_NOT_EXIST", path));
    // stat followed any link, so a link to a directory is measured as that directory.
    if (S_ISDIR(st.st_mode)) return directory_size(path);
    return st.st_size;
  }, path);
}

std::int64_t get_directory_size(std::string_view path) {
  return log_call(LogContract::Method, "Helper.get_directory_size", [&] { return directory_size(path); }, path);
}

std::vector<std::string> get_files_in_directory(std::string_view path) {
  std::string p(path);
  UniqueFd dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) directory_error(path, errno);
  std::vector<std::string> names = entry_names(dir.get(), path);
  // readdir gives no particular order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

void remove_file_or_dir(const std::vector<std::string>& paths) {
  log_call(LogContract::Method, "Helper.remove_file_or_dir", [&] {
    // With rm_temp_files off, nothing is deleted at all. Otherwise the first path that fails
    // throws, and those after it stay.
    if (!log_settings().rm_temp_files) return;
    for (const std::string& path : paths) remove_path(path);
  });
}

std::int64_t get_client_free_space(std::string_view path) {
  std::string p(path);
  struct statvfs st {};
  // A failed query is logged and answered with 0 instead of an Error.
  if (::statvfs(p.c_str(), &st) != 0) {
    log_data(app_output("FAILED_GET_FREE_SPACE", std::strerror(errno)));
    return 0;
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4,096,000.
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

bool is_path_exists_and_valid(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return false;
  std::string p(path);
  struct stat st {};
  // Any kind of entry will do, but a link must lead to something that exists.
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace dorvex
