// Reading the process table from /proc in tests: which processes a test's program started.
#pragma once

#include <sys/types.h>

#include <vector>

namespace dorvex::testing {

// The processes whose parent is `parent`; zombies (ended but not yet reaped) are left out when
// include_zombies is false.
std::vector<pid_t> children_of(pid_t parent, bool include_zombies = true);

}  // namespace dorvex::testing
