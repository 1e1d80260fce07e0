#include "support/process_table.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace dorvex::testing {

std::vector<pid_t> children_of(pid_t parent, bool include_zombies) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text;
    try {
      std::ifstream stat(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended between the listing and the read (ESRCH)
    }
    // The command name in parentheses may hold spaces: the fields start after the last ")".
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t ppid = -1;
    fields >> state >> ppid;
    if (ppid != parent || (!include_zombies && state == "Z")) continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

void kill_process_tree(pid_t pid) {
  for (pid_t child : children_of(pid, false)) kill_process_tree(child);
  ::kill(pid, SIGKILL);
}

}  // namespace dorvex::testing
