/*
 * A file is opened once and handed out in order, with the descriptor's own offset as the only
 * record of progress.
 */
#include "util/file_chunks.h"
#include "core/unique_fd.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

// A size of 0 would make next() report the end of the file at once.
FileChunkReader::FileChunkReader(std::string_view path, std::size_t chunk_size)
    : path_(path), chunk_size_(chunk_size == 0 ? 1 : chunk_size) {
  fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_.valid()) throw Error(app_output("FAILED_OPEN_FILE_TO_READ", path_, std::strerror(errno)));
}

bool FileChunkReader::next(std::string& chunk) {
  chunk.resize(chunk_size_);
  std::size_t filled = 0;
  // One read may return less than asked, so reading goes on until the piece is full. With
  // 6400-byte pieces, 16,000 bytes come as 6400, 6400 and 3200.
  while (filled < chunk_size_) {
    ssize_t n = ::read(fd_.get(), chunk.data() + filled, chunk_size_ - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(app_output("FAILED_READ_FILE_CHUNK", path_, std::strerror(errno)));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  chunk.resize(filled);
  return filled > 0;
}

FileChunkReader read_file_by_chunks(std::string_view path, std::size_t chunk_size) {
  return FileChunkReader(path, chunk_size);
}

}  // namespace dorvex
