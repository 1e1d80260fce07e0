// A forked child that carries a given process title until the object is dropped (then it is
// terminated and reaped), standing for a running job or loop of the service.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/pipe.h"
#include "platform/process_title.h"

namespace dorvex::testing {

class TitledChild {
 public:
  explicit TitledChild(const std::string& title) {
    Pipe ready = make_pipe();
    int ready_fd = ready.write.get();
    child_ = run_additional_process([=] {
      try {
        set_process_title(title);
      } catch (...) {
        std::_Exit(2);
      }
      char byte = '1';
      if (::write(ready_fd, &byte, 1) != 1) std::_Exit(3);
      for (;;) ::pause();
    });
    ready.write.reset();
    char byte = 0;
    started_ = ::read(ready.read.get(), &byte, 1) == 1;
  }
  pid_t pid() const { return child_.pid(); }
  bool started() const { return started_; }

 private:
  ChildProcess child_{-1, ChildMode::Attached};
  bool started_ = false;
};

}  // namespace dorvex::testing
