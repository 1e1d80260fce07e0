#include "platform/pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(app_output("FAILED_START_PROCESS", "pipe", std::strerror(errno)));
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

}  // namespace dorvex
