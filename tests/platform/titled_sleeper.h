// A forked child that shows the given title until it is killed or its handle is dropped.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/process_title.h"

namespace dorvex {

inline ChildProcess titled_sleeper(const std::string& title) {
  Pipe ready = make_pipe();
  int ready_fd = ready.write.get();
  ChildProcess child = run_additional_process([=] {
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
