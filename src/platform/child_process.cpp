/*
 * Runs a callable in a forked child and settles who reaps it. An attached child belongs to its
 * handle, and reaped_ records that its status was collected, after which the kernel may reuse the
 * pid and it must not be signalled again. A detached worker is forked by a short-lived middle
 * process that sends the worker's pid back through a pipe and exits, leaving the worker without a
 * parent to reap it.
 */
#include "platform/child_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "platform/pipe.h"

namespace dorvex {

namespace {

constexpr auto kTerminateGrace = std::chrono::seconds(2);

int exit_code_of(int status) {
  // A child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Buffered output written before the fork would otherwise be written twice.
void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Nothing may escape from here: an exception would unwind the child's copy of the caller's frames
// and run their destructors a second time.
[[noreturn]] void run_in_child(const std::function<void()>& target) {
  int code = 0;
  try {
    target();
  } catch (const std::exception& error) {
    log_error(error, "run_additional_process");
    code = 1;
  } catch (...) {
    save_extra_error("run_additional_process: a child ended with an unknown error");
    code = 1;
  }
  // _exit does not flush stdio or iostreams, so output still buffered by target would be lost.
  flush_streams();
  ::_exit(code);
}

pid_t fork_or_throw() {
  flush_streams();
  pid_t pid = ::fork();
  if (pid < 0) throw Error(app_output("FAILED_START_PROCESS", "fork", std::strerror(errno)));
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw Error(app_output("FAILED_START_PROCESS", "waitpid", std::strerror(errno)));
  return status;
}

}  // namespace

ChildProcess::~ChildProcess() {
  // The test for a positive pid_ also guards kill: a moved-from handle holds -1, which kill takes
  // as every process the caller may signal.
  if (mode_ == ChildMode::Attached && pid_ > 0 && !reaped_) terminate_and_reap();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), mode_(other.mode_), reaped_(other.reaped_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The old child must be ended before pid_ is overwritten, or no handle could reap it.
    if (mode_ == ChildMode::Attached && pid_ > 0 && !reaped_) terminate_and_reap();
    pid_ = other.pid_;
    mode_ = other.mode_;
    reaped_ = other.reaped_;
    other.pid_ = -1;
  }
  return *this;
}

int ChildProcess::wait() {
  if (mode_ != ChildMode::Attached || pid_ <= 0 || reaped_) {
    throw Error(app_output("FAILED_START_PROCESS", "wait", "the child is detached or already reaped"));
  }
  int status = wait_status(pid_);
  reaped_ = true;
  return exit_code_of(status);
}

void ChildProcess::terminate_and_reap() noexcept {
  ::kill(pid_, SIGTERM);
  const auto give_up = std::chrono::steady_clock::now() + kTerminateGrace;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child still runs. An error such as ECHILD means there is nothing
    // left to reap, so the loop ends as well.
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught or ignored, so a blocking wait is acceptable here.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // A 10 ms pause gives at most about 200 checks within the two-second grace.
    struct timespec pause {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  reaped_ = true;
}

void wait_for_all(std::span<ChildProcess> children) {
  auto pending = [&] {
    std::size_t count = 0;
    for (const ChildProcess& child : children) {
      if (child.mode_ == ChildMode::Attached && child.pid_ > 0 && !child.reaped_) ++count;
    }
    return count;
  };
  while (pending() > 0) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      // If a listed child was already reaped elsewhere, pending() stays above zero and ECHILD ends
      // the loop here.
      throw Error(app_output("FAILED_START_PROCESS", "waitpid", std::strerror(errno)));
    }
    for (ChildProcess& child : children) {
      if (child.pid_ == pid) child.reaped_ = true;
    }
  }
}

ChildProcess run_additional_process(std::function<void()> target, ChildMode mode) {
  if (mode == ChildMode::Attached) {
    pid_t pid = fork_or_throw();
    if (pid == 0) run_in_child(target);
    return ChildProcess(pid, ChildMode::Attached);
  }

  Pipe report = make_pipe();
  pid_t middle = fork_or_throw();
  if (middle == 0) {
    report.read.reset();
    // A throwing fork would unwind the caller's frames in the middle process; a failure is passed
    // on as pid -1 and exit code 1 instead.
    pid_t worker = ::fork();
    if (worker == 0) {
      report.write.reset();
      run_in_child(target);
    }
    ssize_t ignored = ::write(report.write.get(), &worker, sizeof worker);
    (void)ignored;
    ::_exit(worker < 0 ? 1 : 0);
  }
  // With this end closed, the read below gets end of file if the middle process dies before
  // writing.
  report.write.reset();
  pid_t worker = -1;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &worker, sizeof worker);
  } while (got < 0 && errno == EINTR);
  // Reaped before the check below can throw, so the middle process never stays a zombie.
  int middle_status = wait_status(middle);
  if (got != static_cast<ssize_t>(sizeof worker) || worker <= 0 || exit_code_of(middle_status) != 0) {
    throw Error(app_output("FAILED_START_PROCESS", "fork", "the worker process could not be started"));
  }
  return ChildProcess(worker, ChildMode::Detached);
}

}  // namespace dorvex
