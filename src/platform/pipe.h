// A pipe whose two ends are owned and close-on-exec.
#pragma once

#include "core/unique_fd.h"

namespace dorvex {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Throws Error when the system refuses.
Pipe make_pipe();

}  // namespace dorvex
