// FileSystem: the file operations through which the folder destination's copies and the working
// folders write, behind one interface so a test can make any of them fail (a full disk, an I/O
// error) at the point it chooses, without filling a real disk.
//
// The calls mirror the system calls they stand for: on failure they return -1 (or a descriptor
// that is not valid) and leave the reason in errno, so each caller keeps its own error text.
// remove_path throws Error like util/files.h's remove_path. system_file_system() is the real one;
// it is stateless and may be shared by any number of threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "core/unique_fd.h"

namespace dorvex {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A file opened read-only.
  virtual UniqueFd open_for_reading(const std::string& path) = 0;
  // A new file opened for writing: O_CREAT|O_EXCL|O_NOFOLLOW with mode, never an existing one.
  virtual UniqueFd create_new_file(const std::string& path, mode_t mode) = 0;
  // A folder opened for fsync.
  virtual UniqueFd open_folder(const std::string& path) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
  // copy_file_range from the current offsets: the kernel copies without passing the data here.
  virtual ssize_t copy_range(int in, int out, std::size_t size) = 0;
  virtual int fsync(int fd) = 0;
  // Closes the descriptor; close()'s result.
  virtual int close(UniqueFd& fd) = 0;
  virtual int make_folder(const std::string& path, mode_t mode) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int unlink(const std::string& path) = 0;
  // A file, link or folder tree, links never followed; a missing path is fine. Throws Error.
  virtual void remove_path(const std::string& path) = 0;
};

// The real file system, over the system calls and util/files.h.
class SystemFileSystem : public FileSystem {
 public:
  UniqueFd open_for_reading(const std::string& path) override;
  UniqueFd create_new_file(const std::string& path, mode_t mode) override;
  UniqueFd open_folder(const std::string& path) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t write(int fd, const void* data, std::size_t size) override;
  ssize_t copy_range(int in, int out, std::size_t size) override;
  int fsync(int fd) override;
  int close(UniqueFd& fd) override;
  int make_folder(const std::string& path, mode_t mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  void remove_path(const std::string& path) override;
};

// The process's real file system.
FileSystem& system_file_system();

}  // namespace dorvex
