/*
 * Creates a pipe whose two ends are held by UniqueFd and closed on exec, though a plain fork still
 * passes both on.
 */
#include "platform/pipe.h"
#include "core/unique_fd.h"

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
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace dorvex
