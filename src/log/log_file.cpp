#include "log/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "log/log_line.h"
#include "core/unique_fd.h"

namespace dorvex {

namespace {

LogTimeSource& time_source() {
  static LogTimeSource source;
  return source;
}

struct OpenLogFile {
  UniqueFd fd;
  std::string path;
};

OpenLogFile& open_file() {
  static OpenLogFile file;
  return file;
}

[[noreturn]] void fail(std::string_view step, const std::string& path) {
  int saved = errno;
  throw Error(app_output("FAILED_WRITE_LOG_FILE", path, std::string(step) + ": " + std::strerror(saved)));
}

int open_for_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The open descriptor for path, opening (and creating the logs directory) when needed.
int descriptor_for(const std::string& path) {
  OpenLogFile& file = open_file();
  if (file.fd.valid() && file.path == path) {
    // A file removed while open (by hand, or a retention run) would swallow every later line.
    struct stat info {};
    if (::fstat(file.fd.get(), &info) == 0 && info.st_nlink > 0) return file.fd.get();
  }
  file.fd.reset();
  file.path.clear();
  int fd = open_for_append(path);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdir(log_detail::log_directory().c_str(), 0700) != 0 && errno != EEXIST) fail("create the logs directory", path);
    fd = open_for_append(path);
  }
  if (fd < 0) fail("open", path);
  file.fd = UniqueFd(fd);
  file.path = path;
  return fd;
}

}  // namespace

void set_log_time_source(LogTimeSource source) { time_source() = std::move(source); }

namespace log_detail {

std::chrono::system_clock::time_point log_now() {
  const LogTimeSource& source = time_source();
  return source ? source() : std::chrono::system_clock::now();
}

std::string log_directory() { return app_path(config::PATH_TO_LOGS); }

std::string log_file_path_for(std::chrono::system_clock::time_point time) {
  return log_directory() + log_file_name(time);
}

void append_to_log_file(std::string_view text, std::chrono::system_clock::time_point time) {
  std::string path = log_file_path_for(time);
  int fd = descriptor_for(path);
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) fail("write", path);
  // A second write could land after another process's line, so a short write is reported, not finished.
  if (static_cast<std::size_t>(written) != text.size()) {
    errno = ENOSPC;
    fail("short write", path);
  }
}

void close_log_file() {
  open_file().fd.reset();
  open_file().path.clear();
}

}  // namespace log_detail
}  // namespace dorvex
