// Work run in a child process made by forking the caller: the service loops, message batches and
// job runs. The child runs the callable, logs any error that escapes it, and ends with _exit, so
// none of the parent's atexit handlers or static destructors run twice. Its exit code is 0 when
// the callable returned and 1 when it raised.
//
// The handle decides what becomes of the child, so that no zombie or stray worker is left:
//   Attached (default): wait() reaps the child and returns its exit code. A handle dropped before
//     wait() (say, while an error unwinds the parent) sends SIGTERM, then SIGKILL after a grace of
//     two seconds, and reaps: the parent's failure never leaves a worker running unseen.
//   Detached: the child is started through a short-lived intermediate process, so it is adopted by
//     init and nobody has to reap it; wait() is not available and dropping the handle does nothing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <span>

namespace dorvex {

enum class ChildMode { Attached, Detached };

class ChildProcess {
 public:
  ChildProcess(pid_t pid, ChildMode mode) : pid_(pid), mode_(mode) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Blocks until the attached child ends; returns its exit code (128 + signal when a signal ended
  // it). Throws Error for a detached child or when called twice.
  int wait();

 private:
  friend void wait_for_all(std::span<ChildProcess> children);
  void terminate_and_reap() noexcept;

  pid_t pid_;
  ChildMode mode_;
  bool reaped_ = false;
};

// Waits until every attached child of the list has ended, reaping each as soon as it ends
// (whatever the order), so a child that ends early does not linger as a zombie. Children of the
// caller that are not in the list are reaped too when they end meanwhile.
void wait_for_all(std::span<ChildProcess> children);

// Forks; the child runs target and ends. Throws Error when the fork fails.
ChildProcess run_additional_process(std::function<void()> target, ChildMode mode = ChildMode::Attached);

}  // namespace dorvex
