// A process runner that runs every command for real and keeps each one's argv, so a test can see
// what other local users would see of the agent's commands in /proc/<pid>/cmdline.
#pragma once

#include <string>
#include <vector>

#include "platform/subprocess.h"

namespace dorvex::testing {

class RecordingRunner : public ProcessRunner {
 public:
  CommandResult run(const Command& command) override {
    argvs.push_back(command.argv);
    return real_.run(command);
  }
  // The first argument of any recorded command that contains text, or "" when none does.
  std::string argument_containing(const std::string& text) const {
    for (const auto& argv : argvs)
      for (const std::string& argument : argv)
        if (argument.find(text) != std::string::npos) return argument;
    return "";
  }

  std::vector<std::vector<std::string>> argvs;

 private:
  PosixProcessRunner real_;
};

}  // namespace dorvex::testing
