// The console run of the program (declared in console_dispatcher.h): the dispatcher wired to the
// terminal, the local database and the program's handlers. Kept apart from the dispatcher so the
// dispatcher links without the handlers and everything they reach.
#include <iostream>
#include <string>
#include <vector>

#include "console/agent_version.h"
#include "console/console_dispatcher.h"
#include "console/console_handler.h"
#include "console/password_prompt.h"
#include "console/stored_connection_lookup.h"

namespace dorvex {

int parse_console_command_with_params(int argc, char** argv, ConsoleSubservices* subservices) {
  std::vector<std::string> arguments(argv, argv + argc);
  TtyPasswordPrompt prompt;
  LocalDbConnectionLookup connections;
  LocalDbAgentVersionLookup versions;
  ConsoleDispatcher dispatcher({std::cout, prompt, connections, versions, subservices}, make_console_handler);
  return dispatcher.parse_console_command_with_params(arguments);
}

}  // namespace dorvex
