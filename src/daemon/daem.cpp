/*
 * Detaches the service with two forks and then runs it; failures after the first fork can only
 * show as an exit status.
 */
#include "daemon/daem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

constexpr mode_t kServiceUmask = 077;

// Text still buffered at a fork would be copied into the child and could be written twice.
void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

void redirect_standard_streams() {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null_fd, fd);
  // If a standard stream was closed at start, open() may return 0 to 2, which must stay open.
  if (null_fd > STDERR_FILENO) ::close(null_fd);
}

}  // namespace

Daem::Side Daem::daem() {
  flush_streams();
  pid_t first = ::fork();
  if (first < 0) throw Error(app_output("FAILED_START_PROCESS", "fork", std::strerror(errno)));
  if (first > 0) return Side::Caller;

  if (::chdir("/") != 0) ::_exit(1);
  ::setsid();
  ::umask(kServiceUmask);
  pid_t second = ::fork();
  if (second < 0) ::_exit(1);
  if (second > 0) ::_exit(0);

  redirect_standard_streams();
  return Side::Service;
}

Daem::Side Daem::start() {
  if (daem() == Side::Caller) return Side::Caller;
  run();
  return Side::Service;
}

}  // namespace dorvex
