// The help texts built from the command table: the list of public commands and the usage of
// one command. Columns are padded to the longest entry and separated by five blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/command_table.h"

namespace dorvex {

// "Usage:", the public commands (long form, short form, description) and the hint on how to
// get one command's details.
std::string render_console_command_list(const std::vector<ConsoleCommand>& commands);

// "Usage:" for one command and its public required, optional and conditional parameters.
std::string render_console_command_usage(const ConsoleCommand& command);

// The help's "command" value names the command: it equals its long or short form, or does once
// "--" or "-" is put in front ("ac", "-ac", "add-connection" and "--add-connection" all do).
bool names_console_command(const ConsoleCommand& command, std::string_view value);

}  // namespace dorvex
