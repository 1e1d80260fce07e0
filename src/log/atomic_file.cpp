#include "log/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"

namespace dorvex::log_detail {

namespace {

// A name unique among the processes and calls that may write the same file at once.
std::string temporary_name_for(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

void replace_file_atomically(const std::string& path, std::string_view content, mode_t mode,
                             std::string_view error_key) {
  auto fail = [&](const char* step) {
    int saved = errno;
    throw Error(app_output(error_key, path, std::string(step) + ": " + std::strerror(saved)));
  };

  std::string temp_path = temporary_name_for(path);
  UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.valid()) fail("create");
  TemporaryFile temp(temp_path);
  // The process's umask may have taken bits away; the file gets exactly the mode asked for.
  if (::fchmod(fd.get(), mode) != 0) fail("chmod");
  if (!write_all(fd.get(), content)) fail("write");
  if (::fsync(fd.get()) != 0) fail("fsync");
  if (fd.reset() != 0) fail("close");
  if (::rename(temp.path().c_str(), path.c_str()) != 0) fail("rename");
  temp.release();

  // Makes the rename itself durable; a failure here loses nothing that readers can see.
  UniqueFd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace dorvex::log_detail
