// The command table as one console run sees it: the built-in CONSOLE_COMMANDS with the download
// page filled into descriptions, merged with the optional custom file <app dir>/console_commands.json.
//
// The custom file is a JSON array of command records. An object whose "command" equals a table
// command's long form replaces that command's description and is_public; inside its "params",
// each "required"/"optional"/"conditional" entry whose "name" map ({long: short}) equals a table
// parameter's replaces that parameter's description and is_public. Nothing else is taken from it.
// Every object and every parameter entry must carry a text "description" and a boolean
// "is_public"; a file that is not valid JSON or breaks that rule makes loading fail with a
// ConsoleCommandError (exit code 1), so no command runs until the file is fixed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

struct ConsoleParam {
  std::string_view name;
  std::string_view short_name;
  std::optional<std::string_view> value;  // default; nullopt: none
  std::string description;
  bool is_public = true;
};

struct ConsoleCommand {
  std::string_view command;
  std::string_view short_command;
  bool has_params = false;
  std::vector<ConsoleParam> required;
  std::vector<ConsoleParam> optional;
  std::vector<ConsoleParam> conditional;
  std::string_view url;
  bool is_get_method = false;
  std::string description;
  bool is_public = true;
};

// "https://" + service domain + "/download": where a user finds the account's secret key.
std::string download_page_address();

// The built-in table, descriptions completed, without the custom file.
std::vector<ConsoleCommand> builtin_console_commands();

// Applies a custom file's text to commands. Throws ConsoleCommandError (exit code 1) naming
// source when the text is not valid JSON or an entry lacks description or is_public.
void apply_custom_console_commands(std::vector<ConsoleCommand>& commands, std::string_view json_text,
                                   std::string_view source);

// The built-in table merged with <app dir>/console_commands.json when that file exists.
std::vector<ConsoleCommand> get_console_commands();

// The first command, in table order, whose long or short form equals word exactly.
const ConsoleCommand* find_console_command(const std::vector<ConsoleCommand>& commands, std::string_view word);

}  // namespace dorvex
