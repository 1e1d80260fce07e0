#include "platform/process_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "platform/process_title.h"

namespace dorvex {

namespace {

[[noreturn]] void unreadable(pid_t pid, const std::string& reason) {
  throw Error(app_output("FAILED_READ_PROCESS_STATUS", pid, reason));
}

// The whole of a small /proc file; nullopt when it (or its process) does not exist.
std::optional<std::string> read_proc_file(const std::string& path, pid_t pid) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    unreadable(pid, path + ": " + std::strerror(errno));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno == ESRCH) {
      return std::nullopt;  // ended while being read
    } else if (errno != EINTR) {
      unreadable(pid, path + ": " + std::strerror(errno));
    }
  }
}

// The real and effective uid from the "Uid:" line of /proc/PID/status.
bool parse_uids(const std::string& status, uid_t& real, uid_t& effective) {
  const auto at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  std::istringstream fields(status.substr(at + 5, status.find('\n', at + 1) - at - 5));
  unsigned long r = 0, e = 0;
  if (!(fields >> r >> e)) return false;
  real = static_cast<uid_t>(r);
  effective = static_cast<uid_t>(e);
  return true;
}

// The state letter (field 3) and start time in ticks (field 22) of /proc/PID/stat. The command
// name (field 2) may hold blanks and parentheses: the fields are counted after its last ')'.
bool parse_stat(const std::string& stat, char& state, unsigned long long& start_ticks) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return false;
    if (index == 3) state = field.empty() ? '?' : field[0];
  }
  char* end = nullptr;
  start_ticks = std::strtoull(field.c_str(), &end, 10);
  return end != field.c_str() && *end == '\0';
}

// The wall-clock second the system booted: "btime" of /proc/stat.
long long boot_time(pid_t pid) {
  auto stat = read_proc_file("/proc/stat", pid);
  const auto at = stat ? stat->find("\nbtime ") : std::string::npos;
  if (at == std::string::npos) unreadable(pid, "/proc/stat: no btime");
  return std::strtoll(stat->c_str() + at + 7, nullptr, 10);
}

}  // namespace

std::optional<ProcessIdentity> read_process_identity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid);
  auto status = read_proc_file(base + "/status", pid);
  if (!status) return std::nullopt;
  auto stat = read_proc_file(base + "/stat", pid);
  if (!stat) return std::nullopt;

  ProcessIdentity identity;
  if (!parse_uids(*status, identity.real_uid, identity.effective_uid)) unreadable(pid, base + "/status: no Uid line");
  char state = '?';
  unsigned long long ticks = 0;
  if (!parse_stat(*stat, state, ticks)) unreadable(pid, base + "/stat: unexpected form");
  const long hertz = ::sysconf(_SC_CLK_TCK);
  if (hertz <= 0) unreadable(pid, "sysconf(_SC_CLK_TCK)");
  identity.ended = state == 'Z' || state == 'X';
  identity.start_ticks = ticks;
  const auto since_boot = std::chrono::microseconds(static_cast<long long>(ticks) * 1000000 / hertz);
  identity.started = std::chrono::system_clock::time_point(std::chrono::seconds(boot_time(pid))) +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(since_boot);
  return identity;
}

bool is_live_service_run(pid_t pid, std::chrono::system_clock::time_point recorded_at) {
  if (pid <= 0) return false;
  auto identity = read_process_identity(pid);
  if (!identity || identity->ended) return false;
  if (identity->real_uid != 0 || identity->effective_uid != 0) return false;
  if (identity->started > recorded_at + RUN_START_TOLERANCE) return false;
  if (!is_exist_service_subprocess(pid)) return false;
  // The title was read from the same process only if the PID was not reused in between: a reused
  // PID has a later start.
  auto again = read_process_identity(pid);
  return again && again->start_ticks == identity->start_ticks && !again->ended;
}

}  // namespace dorvex
