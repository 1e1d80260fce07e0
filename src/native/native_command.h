// NativeCommand: the agent's one way to run system programs (DBMS clients, archivers, users'
// scripts). A command is an argv vector run without a shell (platform/subprocess.h), in the
// environment of get_env_for_invoke_system_command() unless the command brings its own.
//
// The run_* operations return standard output as text and raise CommandFailed with the program's
// standard error text when it exits non-zero. A command whose output goes to a file (a dump) is
// streamed there by the runner and never held in memory; the returned text is then empty.
// Passwords named by the caller are replaced by "xz_rwvj" in every logged command line and in
// every error text. run() reports exit status and standard error faithfully and leaves judging
// the result (say, a tool that exits 0 with an empty dump) to the caller.
// Nothing here sets a time limit: callers bound a run with a DeadlineScope (util/deadline.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/subprocess.h"

namespace dorvex {

// A program that exited non-zero (or was killed). what() is its standard error text, passwords
// masked; when it wrote nothing there, NATIVE_COMMAND_FAILED names the command and exit code.
class CommandFailed : public Error {
 public:
  CommandFailed(const std::string& text, int exit_code) : Error(text), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

class NativeCommand {
 public:
  explicit NativeCommand(ProcessRunner& runner = default_process_runner()) : runner_(runner) {}

  // Runs the command; the result's error text has the passwords masked. Does not judge the exit
  // status. Throws TimeoutError at the deadline and Error when the command cannot be set up.
  CommandResult run(const Command& command, const std::vector<std::string>& passwords = {});

  std::string run_linux_script(const Command& command);
  std::string run_linux_script_with_password(const Command& command, const std::vector<std::string>& passwords);
  // As run_linux_script, but any failure yields nothing. Never throws.
  std::optional<std::string> try_run_linux_script(const Command& command) noexcept;

  // Writes the lines (each followed by a line break) to "script.sh" in a fresh private folder
  // under parent_dir, mode 0700, runs it with bash and returns its output; the folder is always
  // removed. parent_dir is created when missing.
  std::string run_linux_script_as_file(const std::vector<std::string>& lines, const std::string& parent_dir);

 private:
  ProcessRunner& runner_;
};

// The argv as one line for logs and messages, each word quoted the way a shell would need it.
std::string command_line_text(const std::vector<std::string>& argv);

// One shared instance for module-level helpers.
NativeCommand& native_command();

}  // namespace dorvex
