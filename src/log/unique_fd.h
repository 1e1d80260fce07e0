// An owned file descriptor, closed when the owner goes away. Used by the log file and the atomic
// settings writer; kept inside log_detail because the log library may not depend on util.
#pragma once

#include <unistd.h>

#include <utility>

namespace dorvex::log_detail {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor now; returns close()'s result (0 when there was nothing to close).
  int reset() {
    int result = 0;
    if (fd_ >= 0) result = ::close(std::exchange(fd_, -1));
    return result;
  }

 private:
  int fd_ = -1;
};

}  // namespace dorvex::log_detail
