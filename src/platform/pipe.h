// A pipe whose two ends are owned and close-on-exec.
#pragma once

#include "util/file_descriptor.h"

namespace dorvex {

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// Throws Error when the system refuses.
Pipe make_pipe();

}  // namespace dorvex
