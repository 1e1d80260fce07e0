#include "dbms/dump_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.h"

namespace dorvex {

namespace {

constexpr std::size_t PIECE_SIZE = 1 << 20;

[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
  throw Error(what + " \"" + name + "\": " + std::strerror(error));
}

}  // namespace

UniqueFd open_dump_for_reading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fail("Cannot read the file", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("Cannot read the file", path, errno);
  if (!S_ISREG(info.st_mode)) fail("Cannot read the file", path, EINVAL);
  return fd;
}

bool DumpLineReader::fill() {
  if (ended_) return false;
  if (at_ > 0) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + PIECE_SIZE);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + kept, PIECE_SIZE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      buffer_.resize(kept);
      fail("Cannot read the file", name_, error);
    }
    buffer_.resize(kept + static_cast<std::size_t>(n));
    if (n == 0) ended_ = true;
    return n > 0;
  }
}

bool DumpLineReader::next(std::string& line, bool& had_break) {
  std::size_t searched = at_;
  for (;;) {
    const std::size_t end = buffer_.find('\n', searched);
    if (end != std::string::npos) {
      line.assign(buffer_, at_, end - at_);
      at_ = end + 1;
      had_break = true;
      ++line_number_;
      return true;
    }
    searched = buffer_.size() - at_;  // relative: fill() moves the unread part to the front
    if (!fill()) break;
  }
  if (at_ >= buffer_.size()) return false;
  line.assign(buffer_, at_, std::string::npos);
  at_ = buffer_.size();
  had_break = false;
  ++line_number_;
  return true;
}

ReplacementFile::ReplacementFile(std::string path)
    : path_(std::move(path)), temp_path_(path_ + ".edit"), out_(replace_with_new_file(temp_path_)) {}

ReplacementFile::~ReplacementFile() {
  if (!committed_) {
    out_.reset();
    ::unlink(temp_path_.c_str());
  }
}

void ReplacementFile::commit() {
  if (::fsync(out_.get()) != 0) fail("Cannot write the file", temp_path_, errno);
  if (out_.reset() != 0) fail("Cannot write the file", temp_path_, errno);
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) fail("Cannot replace the file", path_, errno);
  committed_ = true;
}

}  // namespace dorvex
