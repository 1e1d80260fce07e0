// The console parser: matches the command word against the command table, parses and checks its
// parameters, fills in defaults, resolves the SSH parameters of the two connection commands and
// prepares the request that selects a handler. Built once per console run.
//
// Failures that end the run are raised: an unknown command word ("Unknown command. "), bad
// syntax ("invalid syntax: ..."), both plain Errors; an unknown parameter name, a ConsoleCommandError
// with exit code 1. A missing required parameter or a failed SSH check is printed here and leaves
// nothing prepared (the dispatcher then reports "Unknown command. ").
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/command_table.h"
#include "console/console_params.h"
#include "console/password_prompt.h"
#include "console/stored_connection_lookup.h"

namespace dorvex {

class ConsoleParser {
 public:
  // Loads the command table with the custom file; throws ConsoleCommandError when that file is
  // invalid. out receives everything the parser and the help print; the prompt and the lookup
  // are used while parsing and must outlive the parser.
  ConsoleParser(std::ostream& out, PasswordPrompt& prompt, StoredConnectionLookup& connections);
  ConsoleParser(std::vector<ConsoleCommand> commands, std::ostream& out, PasswordPrompt& prompt,
                StoredConnectionLookup& connections);

  // argv[0] is the program's invocation name, argv[1] the command word, the rest its parameters.
  void prepare_command_and_params(std::span<const std::string> argv);

  // The request prepared by the last prepare_command_and_params, if any.
  const std::optional<ParsedRequest>& get_parsed_command_and_params() const { return parsed_; }

  // The help: the list of public commands when "command" is "all" (or absent), else the usage of
  // every command named by it. Failures raise "Failed to show a list of console commands. ...".
  void show_console_commands(const ConsoleParams& params);

  const std::vector<ConsoleCommand>& commands() const { return commands_; }

 private:
  std::optional<ParsedRequest> handle_command_and_params(std::string_view program, std::string_view word,
                                                         std::span<const std::string> tokens);

  std::vector<ConsoleCommand> commands_;
  std::ostream& out_;
  PasswordPrompt& prompt_;
  StoredConnectionLookup& connections_;
  std::optional<ParsedRequest> parsed_;
};

}  // namespace dorvex
