// The console's entry: parses a command line, runs the handler that its request path selects
// and turns the outcome into an exit code.
//
// Every error is printed in red. A ConsoleCommandError makes its exit code the exit code; any
// other error leaves it at 0 (the console's convention: the message is the report). Handler
// failures are wrapped as "Handling a console command has failed. <text>. ". Ctrl-C at a prompt
// ends the run quietly with exit code 130.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console_operations.h"
#include "console/console_params.h"
#include "console/console_parser.h"
#include "console/console_subservices.h"

namespace dorvex {

using ConsoleCommandHandler = std::function<void(const ConsoleParams&)>;

class ConsoleDispatcher {
 public:
  // make_operations builds the operations the commands run (make_console_handler in the program).
  ConsoleDispatcher(ConsoleEnvironment environment, ConsoleOperationsFactory make_operations);
  ~ConsoleDispatcher();

  // argv[0] is the invocation name, argv[1] the command word. Returns the exit code.
  int parse_console_command_with_params(std::span<const std::string> argv);

  // Runs the handler of path with params (an empty map for commands without parameters);
  // raises "Failed to get command's handler ..." for a path without one.
  void handle_command(std::string_view path, const std::optional<ConsoleParams>& params);

  // The handler of a request path, or nullopt ("runApp" and "restoreDB" have none).
  std::optional<ConsoleCommandHandler> get_command_handler(std::string_view path);

 private:
  ConsoleParser& parser();
  ConsoleOperations& handler();

  ConsoleEnvironment env_;
  ConsoleOperationsFactory make_operations_;
  std::unique_ptr<ConsoleParser> parser_;
  std::unique_ptr<ConsoleOperations> handler_;
};

// The console run of the program: standard output, the terminal, the local database and the
// program's handlers (defined in console_program.cpp, which links them).
// subservices: the daemon's operations for "--run-job-collector" and "--run-subservice".
int parse_console_command_with_params(int argc, char** argv, ConsoleSubservices* subservices = nullptr);

}  // namespace dorvex
