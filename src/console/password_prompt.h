// Reading a secret from the person at the terminal without showing it.
//
// TtyPasswordPrompt writes the prompt to /dev/tty and reads one line from it with echo switched
// off; the terminal's settings are restored by an RAII guard on every way out, Ctrl-C included
// (which then raises PromptInterrupted rather than killing the process with echo still off).
// Without a terminal it reads one line from standard input, so a password can be piped in.
// End of input raises an Error: a prompt never loops on a closed input.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.h"

namespace dorvex {

class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // Shows prompt and returns the line typed, without its line break.
  virtual std::string read_password(std::string_view prompt) = 0;
};

// The user pressed Ctrl-C at a prompt.
class PromptInterrupted : public Error {
 public:
  PromptInterrupted() : Error("") {}
};

class TtyPasswordPrompt : public PasswordPrompt {
 public:
  // Uses /dev/tty, or standard input and standard error when there is no terminal.
  TtyPasswordPrompt() = default;
  // Uses the given descriptors (not owned); echo is switched off when in_fd is a terminal.
  TtyPasswordPrompt(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  std::string read_password(std::string_view prompt) override;

 private:
  int in_fd_ = -1;
  int out_fd_ = -1;
};

}  // namespace dorvex
