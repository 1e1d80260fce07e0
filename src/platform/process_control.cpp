#include "platform/process_control.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "log/log.h"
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
