#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "console/password_prompt.h"
#include "core/unique_fd.h"
#include "core/app_output.h"

namespace dorvex {

namespace {

// Switches echo off on a terminal and restores the previous settings when it goes out of scope.
class EchoOffGuard {
 public:
  explicit EchoOffGuard(int fd) : fd_(fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter key still moves to the next line
    active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOffGuard() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOffGuard(const EchoOffGuard&) = delete;
  EchoOffGuard& operator=(const EchoOffGuard&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int) { interrupted = 1; }

// While alive, Ctrl-C only sets a flag and makes the pending read() return with EINTR, so the
// echo guard gets its chance to restore the terminal; the previous action comes back afterwards.
class InterruptTrap {
 public:
  InterruptTrap() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read must wake up
    installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
  }
  ~InterruptTrap() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
  }
  InterruptTrap(const InterruptTrap&) = delete;
  InterruptTrap& operator=(const InterruptTrap&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a prompt that cannot be shown does not stop the reading
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string read_line(int in_fd) {
  std::string line;
  for (;;) {
    if (interrupted) throw PromptInterrupted();
    char c = 0;
    ssize_t got = ::read(in_fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (interrupted) throw PromptInterrupted();
      continue;
    }
    if (got < 0) throw Error(app_output("PASSWORD_INPUT_CLOSED", std::strerror(errno)));
    if (got == 0) {
      if (line.empty()) throw Error(app_output("PASSWORD_INPUT_CLOSED", "end of input"));
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string TtyPasswordPrompt::read_password(std::string_view prompt) {
  int in_fd = in_fd_;
  int out_fd = out_fd_;
  UniqueFd terminal(in_fd < 0 ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
  if (in_fd < 0) {
    in_fd = terminal.get() >= 0 ? terminal.get() : STDIN_FILENO;
    out_fd = terminal.get() >= 0 ? terminal.get() : STDERR_FILENO;
  }
  InterruptTrap trap;
  EchoOffGuard quiet(in_fd);
  write_all(out_fd, prompt);
  return read_line(in_fd);
}

}  // namespace dorvex
