// The service ("dorvex --start") a test started: its main process, adopted by the test, and its
// titled loops; and a guard that kills them at the end of the test whatever happened.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/process_title.h"
#include "support/process_table.h"

namespace dorvex::testing {

// The main process of the service this test started (adopted by the test) and its loops.
struct Service {
  pid_t main = -1;
  std::map<std::string, pid_t> loops;  // by title
};

inline Service find_service() {
  Service service;
  for (pid_t pid : children_of(::getpid())) {
    auto title = read_process_title(pid);
    if (!title || title->find("--start") == std::string::npos) continue;
    service.main = pid;
    for (pid_t loop : children_of(pid)) {
      if (auto loop_title = read_process_title(loop)) service.loops[*loop_title] = loop;
    }
  }
  return service;
}

// Stops the service at the end of the test, whatever happened (the reaper collects it).
struct StopServiceAtEnd {
  ~StopServiceAtEnd() {
    Service service = find_service();
    for (const auto& [title, pid] : service.loops) ::kill(pid, SIGKILL);
    if (service.main > 0) ::kill(service.main, SIGKILL);
  }
};

}  // namespace dorvex::testing
