/*
 * Each operation forwards to one system call or to the helper for removing trees, without retrying
 * or translating errors. Interrupted calls and short reads or writes are therefore left to the
 * caller.
 */
#include "util/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "util/files.h"

namespace dorvex {

UniqueFd SystemFileSystem::open_for_reading(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

UniqueFd SystemFileSystem::create_new_file(const std::string& path, mode_t mode) {
  // O_EXCL makes the call fail when the name exists, even as a dangling link. The process's umask
  // still applies to mode.
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

UniqueFd SystemFileSystem::open_folder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

ssize_t SystemFileSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

ssize_t SystemFileSystem::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

ssize_t SystemFileSystem::copy_range(int in, int out, std::size_t size) {
  // Null offsets make both descriptors advance. Fewer bytes than size may be copied, so the result
  // must be checked.
  return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

int SystemFileSystem::fsync(int fd) { return ::fsync(fd); }

int SystemFileSystem::close(UniqueFd& fd) { return fd.reset(); }

int SystemFileSystem::make_folder(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }

int SystemFileSystem::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

int SystemFileSystem::unlink(const std::string& path) { return ::unlink(path.c_str()); }

// The qualified name is needed: a plain remove_path would call this method again without end.
void SystemFileSystem::remove_path(const std::string& path) { dorvex::remove_path(path); }

FileSystem& system_file_system() {
  static SystemFileSystem instance;
  return instance;
}

}  // namespace dorvex
