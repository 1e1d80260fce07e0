// A forked child that shows the given title until it is killed or its handle is dropped; with an
// owner other than root it gives up root for that user (and its group of the same number) before
// setting the title, as another local user's program would.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/process_title.h"

namespace dorvex {

inline ChildProcess titled_sleeper(const std::string& title, uid_t owner = 0) {
  Pipe ready = make_pipe();
  int ready_fd = ready.write.get();
  ChildProcess child = run_additional_process([=] {
    if (owner != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(owner) != 0 || ::setuid(owner) != 0)) std::_Exit(4);
    try {
      set_process_title(title);
    } catch (...) {
    }
    char byte = '1';
    if (::write(ready_fd, &byte, 1) != 1) std::_Exit(3);
    for (;;) pause();
  });
  ready.write.reset();
  char byte;
  if (::read(ready.read.get(), &byte, 1) != 1) ADD_FAILURE() << "child did not start";
  return child;
}

}  // namespace dorvex
