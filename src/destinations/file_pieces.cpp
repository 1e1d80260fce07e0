#include "destinations/file_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

void file_read_failed(const std::string& path, int error) {
  throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", path, std::strerror(error)));
}

UniqueFd open_file_to_send(const std::string& path, std::int64_t& size) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) file_read_failed(path, errno);
  if (!S_ISREG(info.st_mode)) file_read_failed(path, EISDIR);
  size = info.st_size;
  return file;
}

std::size_t read_file_piece(int fd, char* data, std::size_t wanted, std::int64_t offset, const std::string& path) {
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t got = ::pread(fd, data + filled, wanted - filled, static_cast<off_t>(offset) + static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) file_read_failed(path, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace dorvex
