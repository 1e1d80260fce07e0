// Reading the process table from /proc in tests: which processes a test's program started.
#pragma once

#include <sys/types.h>

#include <vector>

namespace dorvex::testing {

// The processes whose parent is `parent`; zombies (ended but not yet reaped) are left out when
// include_zombies is false.
std::vector<pid_t> children_of(pid_t parent, bool include_zombies = true);

// SIGKILL to pid and, first, to every process below it.
void kill_process_tree(pid_t pid);

}  // namespace dorvex::testing
