#include "platform/subprocess.h"
#include "core/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/app_output.h"
#include "core/errors.h"
#include "platform/pipe.h"
#include "util/deadline.h"
#include "util/working_area.h"

namespace dorvex {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

[[noreturn]] void throw_system(std::string_view what, int error_number) {
  throw Error(app_output("FAILED_START_PROCESS", what, std::strerror(error_number)));
}

// Descriptors the child will dup2 onto 0, 1 and 2 must not themselves be 0, 1 or 2, or one dup2
// could overwrite the source of the next.
UniqueFd above_std_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throw_system("fcntl", errno);
  return UniqueFd(moved);
}

UniqueFd open_file(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (!fd.valid()) throw Error(app_output("FAILED_OPEN_FILE", path, std::strerror(errno)));
  return above_std_streams(std::move(fd));
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_system("fcntl", errno);
}

std::string find_in_path(const std::string& program, const Environment& environment) {
  if (program.find('/') != std::string::npos) return program;
  std::string search(kDefaultPath);
  bool from_command = false;
  for (const auto& entry : environment) {
    if (entry.starts_with("PATH=")) {
      search = entry.substr(5);
      from_command = true;
    }
  }
  if (!from_command) {
    if (const char* own = std::getenv("PATH")) search = own;
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t colon = search.find(':', start);
    if (colon == std::string::npos) colon = search.size();
    std::string dir = search.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = colon + 1;
  }
  return program;  // execve fails with ENOENT and the run reports "command not found"
}

// The child of run(): owns the PID until it is reaped. An exception that leaves run() early kills
// the child's whole process group and reaps it, so no worker or zombie is left behind.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  pid_t pid() const { return pid_; }
  // Non-blocking reap; true (and status filled) once the child has ended.
  bool try_reap(int* status) {
    pid_t r;
    do {
      r = ::waitpid(pid_, status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      pid_ = -1;
      return true;
    }
    if (r < 0) lost_status(errno);
    return false;
  }
  int reap() {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) lost_status(errno);
    pid_ = -1;
    return status;
  }

 private:
  // The exit status is gone (SIGCHLD ignored, or reaped elsewhere): never guess it was a success.
  [[noreturn]] void lost_status(int error_number) {
    pid_ = -1;
    throw_system("waitpid", error_number);
  }

  pid_t pid_;
};

// Blocks SIGPIPE while the runner writes a child's standard input, so a child that stops reading
// gives EPIPE instead of ending the agent; a SIGPIPE raised meanwhile is consumed afterwards.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigprocmask(SIG_BLOCK, &pipe_set_, &previous_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero {};
        while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t previous_;
  bool was_pending_ = false;
};

struct ChildStreams {
  UniqueFd child_in, child_out, child_err;  // given to the child
  UniqueFd parent_in, parent_out, parent_err;  // the runner's ends of capture pipes
};

void prepare_input(const CommandInput& input, ChildStreams& streams) {
  switch (input.kind) {
    case CommandInput::Kind::Null:
      streams.child_in = open_file("/dev/null", O_RDONLY);
      break;
    case CommandInput::Kind::File:
      streams.child_in = open_file(input.value, O_RDONLY | O_NOFOLLOW);
      break;
    case CommandInput::Kind::Descriptor: {
      int copy = ::fcntl(input.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (copy < 0) throw_system("fcntl", errno);
      streams.child_in = UniqueFd(copy);
      break;
    }
    case CommandInput::Kind::Text: {
      Pipe p = make_pipe();
      streams.child_in = above_std_streams(std::move(p.read));
      streams.parent_in = std::move(p.write);
      set_nonblocking(streams.parent_in.get());
      break;
    }
  }
}

void prepare_output(const CommandOutput& output, UniqueFd& child_end, UniqueFd& parent_end) {
  switch (output.kind) {
    case CommandOutput::Kind::Capture: {
      Pipe p = make_pipe();
      child_end = above_std_streams(std::move(p.write));
      parent_end = std::move(p.read);
      set_nonblocking(parent_end.get());
      break;
    }
    case CommandOutput::Kind::Discard:
      child_end = open_file("/dev/null", O_WRONLY);
      break;
    case CommandOutput::Kind::File:
      child_end = above_std_streams(replace_with_new_file(output.path));
      break;
    case CommandOutput::Kind::AppendFile:
      child_end = open_file(output.path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW);
      break;
    case CommandOutput::Kind::Descriptor: {
      int copy = ::fcntl(output.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (copy < 0) throw_system("fcntl", errno);
      child_end = UniqueFd(copy);
      break;
    }
  }
}

// What the child reports through the exec-error pipe when it cannot start the program.
struct StartFailure {
  int stage;  // 0: exec, 1: working directory
  int error_number;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const ChildStreams& streams, int report_fd, pid_t parent, const char* path,
                             char* const* argv, char* const* envp, const char* working_directory) {
  ::setpgid(0, 0);
  // Ends the program when the agent itself dies, so no dump keeps running unsupervised.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  ::dup2(streams.child_in.get(), STDIN_FILENO);
  ::dup2(streams.child_out.get(), STDOUT_FILENO);
  ::dup2(streams.child_err.get(), STDERR_FILENO);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
  StartFailure failure{0, 0};
  if (working_directory != nullptr && ::chdir(working_directory) != 0) {
    failure = {1, errno};
  } else {
    ::execve(path, argv, envp);
    failure = {0, errno};
  }
  ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Appends data to a capture, keeping the first limit bytes.
void keep_head(std::string& text, std::string_view data, std::size_t limit, bool& truncated) {
  std::size_t room = limit > text.size() ? limit - text.size() : 0;
  if (data.size() > room) truncated = true;
  text.append(data.substr(0, room));
}

// Appends data to a capture, keeping the last limit bytes (trimmed in batches).
void keep_tail(std::string& text, std::string_view data, std::size_t limit, bool& truncated) {
  text.append(data);
  if (text.size() > 2 * limit) {
    text.erase(0, text.size() - limit);
    truncated = true;
  }
}

// Reads what is available; false once the pipe is at its end.
bool drain(int fd, std::string& text, std::size_t limit, bool& truncated, bool tail) {
  char buffer[kChunk];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      std::string_view data(buffer, static_cast<std::size_t>(n));
      if (tail) {
        keep_tail(text, data, limit, truncated);
      } else {
        keep_head(text, data, limit, truncated);
      }
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

int poll_timeout_ms(std::optional<int> cap_ms) {
  auto left = remaining_time();
  long long ms = left ? left->count() : -1;
  if (cap_ms && (ms < 0 || ms > *cap_ms)) ms = *cap_ms;
  return static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000));
}

}  // namespace

CommandResult PosixProcessRunner::run(const Command& command) {
  if (command.argv.empty()) throw Error(app_output("FAILED_START_PROCESS", "", "no program given"));
  check_deadline();

  const Environment environment = command.environment ? *command.environment : get_env_for_invoke_system_command();
  const std::string path = find_in_path(command.argv[0], environment);
  std::vector<char*> argv;
  for (const auto& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  ChildStreams streams;
  prepare_input(command.input, streams);
  prepare_output(command.output, streams.child_out, streams.parent_out);
  prepare_output(command.error, streams.child_err, streams.parent_err);
  Pipe report = make_pipe();

  SigpipeBlock sigpipe_block;
  // No signal may reach a handler in the child before it resets the dispositions.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(streams, report.write.get(), parent, path.c_str(), argv.data(), envp.data(),
               command.working_directory.empty() ? nullptr : command.working_directory.c_str());
  }
  int fork_errno = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) throw_system(command.argv[0], fork_errno);
  ChildGuard child(pid);
  // Also set here: the parent may signal the group before the child ran setpgid.
  ::setpgid(pid, pid);

  streams.child_in.reset();
  streams.child_out.reset();
  streams.child_err.reset();
  report.write.reset();

  CommandResult result;
  StartFailure failure{};
  ssize_t got;
  do {
    got = ::read(report.read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    child.reap();
    if (failure.stage == 1) {
      throw Error(app_output("FAILED_START_PROCESS", command.working_directory, std::strerror(failure.error_number)));
    }
    result.exit_code = failure.error_number == ENOENT ? 127 : 126;
    result.error = failure.error_number == ENOENT
                       ? app_output("COMMAND_NOT_FOUND", command.argv[0])
                       : command.argv[0] + ": " + std::strerror(failure.error_number);
    return result;
  }

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const std::size_t output_limit = command.output.limit ? command.output.limit : DEFAULT_OUTPUT_CAPTURE_LIMIT;
  const std::size_t error_limit = command.error.limit ? command.error.limit : DEFAULT_ERROR_CAPTURE_LIMIT;
  const std::string& input_text = command.input.value;
  std::size_t input_offset = 0;
  if (streams.parent_in.valid() && input_text.empty()) streams.parent_in.reset();

  int status = 0;
  bool exited = false;
  auto deadline_passed = [] {
    auto left = remaining_time();
    return left && left->count() == 0;
  };

  while (!exited || streams.parent_out.valid() || streams.parent_err.valid()) {
    if (deadline_passed()) break;
    pollfd fds[4];
    nfds_t count = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (streams.parent_in.valid()) {
      in_slot = static_cast<int>(count);
      fds[count++] = {streams.parent_in.get(), POLLOUT, 0};
    }
    if (streams.parent_out.valid()) {
      out_slot = static_cast<int>(count);
      fds[count++] = {streams.parent_out.get(), POLLIN, 0};
    }
    if (streams.parent_err.valid()) {
      err_slot = static_cast<int>(count);
      fds[count++] = {streams.parent_err.get(), POLLIN, 0};
    }
    if (!exited && pidfd.valid()) fds[count++] = {pidfd.get(), POLLIN, 0};
    // Without a pidfd, look at the child every 100 ms. After the child has ended, a pipe still
    // held open by something it left running gets a short grace, then is abandoned.
    std::optional<int> cap;
    if (!exited && !pidfd.valid()) cap = 100;
    if (exited) cap = 200;
    int ready = ::poll(fds, count, poll_timeout_ms(cap));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_system("poll", errno);
    }
    if (ready == 0 && exited) break;
    if (in_slot >= 0 && fds[in_slot].revents) {
      for (;;) {
        std::size_t n = std::min(kChunk, input_text.size() - input_offset);
        ssize_t w = ::write(streams.parent_in.get(), input_text.data() + input_offset, n);
        if (w > 0) {
          input_offset += static_cast<std::size_t>(w);
          if (input_offset == input_text.size()) {
            streams.parent_in.reset();
            break;
          }
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        streams.parent_in.reset();  // the program stopped reading its input: not our error
        break;
      }
    }
    if (out_slot >= 0 && fds[out_slot].revents &&
        !drain(streams.parent_out.get(), result.output, output_limit, result.output_truncated, false)) {
      streams.parent_out.reset();
    }
    if (err_slot >= 0 && fds[err_slot].revents &&
        !drain(streams.parent_err.get(), result.error, error_limit, result.error_truncated, true)) {
      streams.parent_err.reset();
    }
    if (!exited) exited = child.try_reap(&status);
    if (exited) streams.parent_in.reset();
  }

  if (!exited && deadline_passed()) {
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    auto give_up = std::chrono::steady_clock::now() + kill_grace_;
    while (!child.try_reap(&status) && std::chrono::steady_clock::now() < give_up) {
      struct timespec pause {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    // The ChildGuard's SIGKILL and reap finish the job if the grace was not enough.
    throw TimeoutError();
  }
  if (!exited) status = child.reap();

  if (result.error.size() > error_limit) {
    result.error.erase(0, result.error.size() - error_limit);
    result.error_truncated = true;
  }
  if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
    result.exit_code = 128 + result.term_signal;
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

ProcessRunner& default_process_runner() {
  static PosixProcessRunner runner;
  return runner;
}

}  // namespace dorvex
