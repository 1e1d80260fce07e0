// The terminal prompt against a real pseudo-terminal: the typed password is not echoed, the
// terminal's settings come back afterwards (also after Ctrl-C), and a closed input never loops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "console/password_prompt.h"

namespace dorvex {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Everything readable from fd within timeout_ms, until end of input or a quiet period.
std::string drain(int fd, int timeout_ms) {
  std::string text;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    char buffer[256];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool echo_on(int fd) {
  termios settings{};
  ::tcgetattr(fd, &settings);
  return (settings.c_lflag & ECHO) != 0;
}

// Waits (up to 5 s) until the child has switched echo off on the terminal.
bool wait_for_echo_off(int fd) {
  for (int i = 0; i < 500; ++i) {
    if (!echo_on(fd)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class TtyPasswordPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_GE(master_.get(), 0);
    ASSERT_EQ(::grantpt(master_.get()), 0);
    ASSERT_EQ(::unlockpt(master_.get()), 0);
    terminal_.reset(::open(::ptsname(master_.get()), O_RDWR | O_NOCTTY));
    ASSERT_GE(terminal_.get(), 0);
    ASSERT_TRUE(echo_on(terminal_.get()));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    result_read_.reset(fds[0]);
    result_write_.reset(fds[1]);
  }

  void TearDown() override {
    // A failed check must not leave the child waiting at the prompt.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  // Runs the prompt in a child process; its answer (or "INTERRUPTED"/"ERROR") comes back on a pipe.
  pid_t start_prompt() {
    pid_t pid = ::fork();
    if (pid == 0) {
      master_.reset();
      result_read_.reset();
      std::string answer;
      try {
        TtyPasswordPrompt prompt(terminal_.get(), terminal_.get());
        answer = prompt.read_password("Password: ");
      } catch (const PromptInterrupted&) {
        answer = "INTERRUPTED";
      } catch (...) {
        answer = "ERROR";
      }
      ssize_t ignored = ::write(result_write_.get(), answer.data(), answer.size());
      (void)ignored;
      ::_exit(0);
    }
    result_write_.reset();
    child_ = pid;
    return pid;
  }

  void finish(pid_t pid) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child_ = -1;
    EXPECT_TRUE(WIFEXITED(status));
  }

  Fd master_;
  Fd terminal_;
  Fd result_read_;
  Fd result_write_;
  pid_t child_ = -1;
};

TEST_F(TtyPasswordPromptTest, TypedPasswordIsNotEchoed) {
  pid_t pid = start_prompt();
  ASSERT_TRUE(wait_for_echo_off(terminal_.get()));
  ASSERT_EQ(::write(master_.get(), "s3cret\n", 7), 7);
  EXPECT_EQ(drain(result_read_.get(), 5000), "s3cret");
  finish(pid);

  const std::string screen = drain(master_.get(), 200);
  EXPECT_NE(screen.find("Password: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  EXPECT_TRUE(echo_on(terminal_.get()));
}

TEST_F(TtyPasswordPromptTest, CtrlCRestoresTheTerminal) {
  pid_t pid = start_prompt();
  ASSERT_TRUE(wait_for_echo_off(terminal_.get()));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(drain(result_read_.get(), 5000), "INTERRUPTED");
  finish(pid);
  EXPECT_TRUE(echo_on(terminal_.get()));
}

TEST(TtyPasswordPromptPipeTest, WithoutTerminalReadsOneLineAndStopsAtEndOfInput) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  Fd in_read(in[0]), in_write(in[1]), out_read(out[0]), out_write(out[1]);
  ASSERT_EQ(::write(in_write.get(), "first\r\nsecond", 13), 13);
  in_write.reset();

  TtyPasswordPrompt prompt(in_read.get(), out_write.get());
  EXPECT_EQ(prompt.read_password("Enter a ssh-password: "), "first");
  EXPECT_EQ(prompt.read_password("again: "), "second");  // the last line needs no line break
  try {
    prompt.read_password("once more: ");
    ADD_FAILURE() << "read past the end of input";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "The input ended before a value was entered (end of input). ");
  }
  out_write.reset();
  EXPECT_EQ(drain(out_read.get(), 1000), "Enter a ssh-password: again: once more: ");
}

}  // namespace
}  // namespace dorvex
