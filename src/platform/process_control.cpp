#include "platform/process_control.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "log/log.h"
#include "platform/process_identity.h"
#include "platform/process_title.h"

namespace dorvex {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A pidfd for pid; invalid with errno set when none could be opened.
UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// Whether the process has ended: its pidfd turns readable when it exits; without a pidfd (or
// when polling it fails), /proc tells.
bool has_ended(const UniqueFd& pidfd, pid_t pid) {
  if (pidfd.valid()) {
    struct pollfd entry {pidfd.get(), POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready >= 0) return ready > 0;
  }
  return !is_process_alive(pid);
}

// Waits until the process ends or the wait is over, looking every 10 ms; true when it ended.
bool wait_for_end(const UniqueFd& pidfd, pid_t pid, std::chrono::milliseconds wait, Clock& clock) {
  constexpr std::chrono::milliseconds kLook{10};
  const auto until = clock.now() + wait;
  for (;;) {
    if (has_ended(pidfd, pid)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.now());
    if (left.count() <= 0) return false;
    clock.sleep_for(std::min(left, kLook));
  }
}

}  // namespace

std::vector<pid_t> get_processes_id_by_name(std::string_view text) {
  std::vector<pid_t> found;
  const std::string needle = lower(text);
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    try {
      auto title = read_process_title(static_cast<pid_t>(pid));
      if (title && lower(*title).find(needle) != std::string::npos) found.push_back(static_cast<pid_t>(pid));
    } catch (const std::exception&) {
      // unreadable command line: skipped
    }
  }
  return found;
}

bool stop_process_and_return_is_success(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, SIGKILL) == 0;
}

bool is_process_alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

RunStop stop_service_run(pid_t pid, std::chrono::system_clock::time_point recorded_at,
                         std::chrono::milliseconds wait, Clock& clock) {
  if (pid <= 0 || pid == ::getpid()) return RunStop::not_ours;
  // Opened first: if the PID is reused after this, the pidfd still names the process checked
  // below, and signalling a process that has ended fails with ESRCH instead of hitting another.
  UniqueFd pidfd = open_pidfd(pid);
  if (!pidfd.valid()) {
    if (errno == ESRCH) return RunStop::not_ours;
    if (errno != ENOSYS && errno != EPERM) throw Error(app_output("FAILED_SIGNAL_PROCESS", pid, std::strerror(errno)));
  }
  if (!is_live_service_run(pid, recorded_at)) return RunStop::not_ours;
  const int sent = pidfd.valid() ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0))
                                 : ::kill(pid, SIGKILL);
  if (sent != 0) return errno == ESRCH ? RunStop::not_ours : RunStop::not_delivered;
  return wait_for_end(pidfd, pid, wait, clock) ? RunStop::stopped : RunStop::still_running;
}

std::optional<int> nice_value_for_priority(std::string_view priority) {
  for (const auto& [word, rank] : COMPRESSION_PRIORITIES) {
    if (word == priority) return rank == 0 ? std::nullopt : std::optional<int>(-rank);
  }
  return std::nullopt;
}

void set_process_priority(pid_t pid, std::string_view priority) {
  auto nice = nice_value_for_priority(priority);
  if (!nice || pid <= 0) return;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), *nice) != 0) {
    log_data("set_process_priority: " + std::to_string(pid) + " " + std::string(priority) + ": " +
             std::strerror(errno));
  }
}

}  // namespace dorvex
