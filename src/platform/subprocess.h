// Running one system program to completion: the low-level runner under the native command layer.
//
// A program is an argv vector, never a shell line: every value is one literal argument. The
// child gets the environment of get_env_for_invoke_system_command() unless told otherwise, its own
// process group, default signal dispositions and an empty signal mask, and no descriptor of the
// agent beyond its three standard streams. Standard input is /dev/null, a text, a file, or a
// descriptor the caller opened (a pipe, a file it has checked);
// standard output and error are captured (bounded), discarded, or handed straight to a file or a
// descriptor, so a dump of many gigabytes never passes through the agent's memory.
//
// The current deadline (util/deadline.h) bounds the run: when it passes the child's process group
// gets SIGTERM, then SIGKILL after a short grace, is reaped, and run() throws TimeoutError.
// A non-zero exit is not an error here; callers judge the result. A program that cannot be
// started (missing, not executable) finishes with exit code 127 or 126 and the reason on stderr,
// the way a shell reports it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_environment.h"

namespace dorvex {

struct CommandInput {
  enum class Kind { Null, Text, File, Descriptor };
  Kind kind = Kind::Null;
  std::string value;  // the text, or the file's path
  int descriptor = -1;  // Descriptor: borrowed, stays open; the child reads from its current offset

  static CommandInput null() { return {}; }
  static CommandInput text(std::string t) { return {Kind::Text, std::move(t), -1}; }
  static CommandInput file(std::string path) { return {Kind::File, std::move(path), -1}; }
  static CommandInput from_descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }

};

struct CommandOutput {
  enum class Kind { Capture, Discard, File, AppendFile, Descriptor };
  Kind kind = Kind::Capture;
  std::string path;           // File: replaced by a new file (mode 0600), never through a link;
                              // AppendFile: created with mode 0600 when missing, not through a link
  int descriptor = -1;        // Descriptor: borrowed, stays open
  std::size_t limit = 0;      // Capture: bytes kept (0: the default of the stream)

  static CommandOutput capture(std::size_t limit = 0) { return make(Kind::Capture, {}, -1, limit); }
  static CommandOutput discard() { return make(Kind::Discard, {}, -1, 0); }
  static CommandOutput file(std::string path) { return make(Kind::File, std::move(path), -1, 0); }
  static CommandOutput append_to_file(std::string path) { return make(Kind::AppendFile, std::move(path), -1, 0); }
  static CommandOutput to_descriptor(int fd) { return make(Kind::Descriptor, {}, fd, 0); }

 private:
  static CommandOutput make(Kind kind, std::string path, int fd, std::size_t limit) {
    CommandOutput out;
    out.kind = kind;
    out.path = std::move(path);
    out.descriptor = fd;
    out.limit = limit;
    return out;
  }
};

struct Command {
  std::vector<std::string> argv;             // argv[0] is the program: a path, or a name looked up in PATH
  std::optional<Environment> environment;    // nullopt: get_env_for_invoke_system_command()
  std::string working_directory;             // empty: the agent's own
  CommandInput input;
  CommandOutput output = CommandOutput::capture();
  CommandOutput error = CommandOutput::capture();
};

// Default capture limits: standard output is the program's answer (a list, a version, a JSON
// object); large data must go to a file. Standard error keeps its last bytes, where tools write
// the reason they failed.
inline constexpr std::size_t DEFAULT_OUTPUT_CAPTURE_LIMIT = 16 * 1024 * 1024;
inline constexpr std::size_t DEFAULT_ERROR_CAPTURE_LIMIT = 64 * 1024;

struct CommandResult {
  int exit_code = 0;      // the program's exit status, or 128 + signal when a signal ended it
  int term_signal = 0;    // the signal that ended it, 0 when it exited
  std::string output;     // captured standard output (the first bytes up to the limit)
  std::string error;      // captured standard error (the last bytes up to the limit)
  bool output_truncated = false;
  bool error_truncated = false;

  bool success() const { return exit_code == 0 && term_signal == 0; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the command to completion. Throws TimeoutError at the deadline and Error when the
  // command cannot be set up (no pipe, an input or output file that cannot be opened).
  virtual CommandResult run(const Command& command) = 0;
};

// The real runner (fork and exec, a poll loop over the pipes).
class PosixProcessRunner : public ProcessRunner {
 public:
  explicit PosixProcessRunner(std::chrono::milliseconds kill_grace = std::chrono::seconds(2))
      : kill_grace_(kill_grace) {}
  CommandResult run(const Command& command) override;

 private:
  std::chrono::milliseconds kill_grace_;
};

// One shared real runner for module-level code.
ProcessRunner& default_process_runner();

}  // namespace dorvex
