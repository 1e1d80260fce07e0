#include "destinations/local_transfer.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "log/log.h"
#include "util/deadline.h"
#include "util/working_area.h"

namespace dorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 1 << 20;

[[noreturn]] void fail(std::string_view action, const std::string& path, int error) {
  throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", action, path, std::strerror(error)));
}

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes what is at path without following links below it; a failure is only logged (the
// caller is reporting its own error, or the leftover is harmless).
void remove_quietly(FileSystem& files, const std::string& path) {
  try {
    files.remove_path(path);
  } catch (const std::exception& error) {
    log_error(error, "copy_into_place");
  }
}

// Removes a temporary copy unless it was renamed into place.
class TemporaryPath {
 public:
  TemporaryPath(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~TemporaryPath() {
    if (!path_.empty()) remove_quietly(files_, path_);
  }
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  FileSystem& files_;
  std::string path_;
};

// Copies with read and write: for file systems where copy_file_range does not apply.
void copy_by_pieces(FileSystem& files, int in, int out, const std::string& source, const std::string& target) {
  std::vector<char> buffer(kPiece);
  while (true) {
    check_deadline();
    ssize_t got = files.read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read", source, errno);
    }
    if (got == 0) return;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = files.write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        fail("write", target, errno);
      }
      done += put;
    }
  }
}

void copy_file(FileSystem& files, const std::string& source, const std::string& target) {
  UniqueFd in = files.open_for_reading(source);
  if (!in.valid()) fail("read", source, errno);
  UniqueFd out = files.create_new_file(target, 0600);
  if (!out.valid()) fail("write", target, errno);
  // The kernel copies without passing the data through this process when it can.
  bool first = true;
  while (true) {
    check_deadline();
    ssize_t copied = files.copy_range(in.get(), out.get(), kPiece * 8);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (first && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        copy_by_pieces(files, in.get(), out.get(), source, target);
        break;
      }
      fail("write", target, errno);
    }
    if (copied == 0) break;
    first = false;
  }
  if (files.fsync(out.get()) != 0) fail("write", target, errno);
  if (files.close(out) != 0) fail("write", target, errno);
}

void copy_tree(FileSystem& files, const std::string& source, const std::string& target, mode_t mode) {
  if (files.make_folder(target, (mode & 07777) | 0700) != 0) fail("create the folder", target, errno);
  std::error_code error;
  fs::directory_iterator it(source, error);
  if (error) fail("read", source, error.value());
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) fail("read", source, error.value());
    const std::string name = it->path().filename().string();
    const std::string from = source + "/" + name;
    const std::string to = target + "/" + name;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) fail("read", from, errno);
    if (S_ISDIR(info.st_mode)) {
      copy_tree(files, from, to, info.st_mode);
    } else if (S_ISREG(info.st_mode)) {
      copy_file(files, from, to);
    } else if (S_ISLNK(info.st_mode)) {
      fs::path link = fs::read_symlink(from, error);
      if (error) fail("read", from, error.value());
      fs::create_symlink(link, to, error);
      if (error) fail("write", to, error.value());
    } else {
      log_data("Skipping a special file: " + from);
    }
  }
  if (error) fail("read", source, error.value());
}

// Makes a rename in folder durable. File systems that cannot sync a folder say EINVAL: nothing
// to wait for there.
void sync_folder(FileSystem& files, const std::string& folder) {
  UniqueFd fd = files.open_folder(folder);
  if (!fd.valid()) fail("write", folder, errno);
  if (files.fsync(fd.get()) != 0 && errno != EINVAL) fail("write", folder, errno);
  if (files.close(fd) != 0) fail("write", folder, errno);
}

}  // namespace

void copy_into_place(const std::string& source, const std::string& target, FileSystem& files) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) fail("copy", source, errno);
  const std::string parent = parent_of(target);
  const std::string base = base_of(target);
  const std::string stamp = std::string(TEMPORARY_UPLOAD_PREFIX) + std::to_string(::getpid()) + "-";
  TemporaryPath temporary(files, parent + "/" + stamp + base);
  // A copy left by an earlier attempt of this process that was cut short.
  files.remove_path(temporary.path());
  if (S_ISDIR(info.st_mode)) {
    copy_tree(files, source, temporary.path(), info.st_mode);
  } else if (S_ISREG(info.st_mode)) {
    copy_file(files, source, temporary.path());
  } else {
    fail("copy", source, EINVAL);
  }

  struct stat existing {};
  bool replace_aside = ::lstat(target.c_str(), &existing) == 0 && (S_ISDIR(existing.st_mode) || S_ISDIR(info.st_mode));
  if (!replace_aside) {
    if (files.rename(temporary.path(), target) != 0) fail("write", target, errno);
  } else {
    // rename() does not replace a folder, nor a file by a folder: move the old object aside
    // first, so the name never holds a partial copy, then drop the old one.
    TemporaryPath old(files, parent + "/" + stamp + "old-" + base);
    files.remove_path(old.path());
    if (files.rename(target, old.path()) != 0) fail("write", target, errno);
    if (files.rename(temporary.path(), target) != 0) {
      int error = errno;
      files.rename(old.path(), target);
      old.release();
      fail("write", target, error);
    }
  }
  temporary.release();
  sync_folder(files, parent);
}

void create_directory(const std::string& path, FileSystem& files) {
  struct group* group = ::getgrnam("dorvex");
  std::string prefix;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string::npos ? path.size() : slash;
    prefix = path.substr(0, end);
    start = end + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    if (files.make_folder(prefix, 0775) == 0) {
      ::chmod(prefix.c_str(), 0775);  // the process's umask does not decide the folder's mode
      if (group && ::chown(prefix.c_str(), static_cast<uid_t>(-1), group->gr_gid) != 0) {
        log_data("Failed to give the folder to the dorvex group: " + prefix);
      }
    } else if (errno != EEXIST) {
      fail("create the folder", prefix, errno);
    }
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail("create the folder", path, errno);
  if (!S_ISDIR(info.st_mode)) fail("create the folder", path, ENOTDIR);
}

void remove_tree(const std::string& path, FileSystem& files) { files.remove_path(path); }

std::string folder_with_slash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void write_new_file(const std::string& path, const std::function<void(int fd)>& fill) {
  UniqueFd file = create_new_file(path, 0600);
  try {
    fill(file.get());
    if (::fsync(file.get()) != 0 || file.reset() != 0) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "write", path, std::strerror(errno)));
    }
  } catch (...) {
    file.reset();
    ::unlink(path.c_str());
    throw;
  }
}

}  // namespace dorvex
