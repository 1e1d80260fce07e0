/*
 * Builds the list of console commands for one run and finds a command by the word typed. The
 * constant table is copied into changeable records, parameter descriptions get the download
 * address, and a custom file, if there is one, is then applied over the copy. A file that cannot
 * be read or applied throws, so callers get either a complete list or none.
 */
#include "console/command_table.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "console/console_commands.h"
#include "core/app_output.h"
#include "core/app_names.h"
#include "core/deployment.h"
#include "core/errors.h"

namespace dorvex {

namespace {

// Only descriptions containing {0} are formatted; others are copied untouched, including any other
// braces. Name, short name and value remain views into the specs, which must outlive the result.
std::vector<ConsoleParam> to_params(std::span<const ConsoleParamSpec> specs, const std::string& download_page) {
  std::vector<ConsoleParam> params;
  params.reserve(specs.size());
  for (const auto& spec : specs) {
    std::string description(spec.description);
    if (description.find("{0}") != std::string::npos) description = format_positional(description, {download_page});
    params.push_back({spec.name, spec.short_name, spec.value, std::move(description), spec.is_public});
  }
  return params;
}

}  // namespace

std::string download_page_address() { return "https://" + service_domain() + "/download"; }

std::vector<ConsoleCommand> builtin_console_commands() {
  const std::string download_page = download_page_address();
  std::vector<ConsoleCommand> commands;
  commands.reserve(CONSOLE_COMMANDS.size());
  for (const auto& spec : CONSOLE_COMMANDS) {
    // The command's own description is copied as it stands; only those of its parameters have the
    // address filled in.
    commands.push_back({spec.command, spec.short_command, spec.has_params, to_params(spec.required, download_page),
                        to_params(spec.optional, download_page), to_params(spec.conditional, download_page), spec.url,
                        spec.is_get_method, std::string(spec.description), spec.is_public});
  }
  return commands;
}

std::vector<ConsoleCommand> get_console_commands() {
  std::vector<ConsoleCommand> commands = builtin_console_commands();
  const std::string path = app_path(config::CUSTOM_CONSOLE_COMMANDS_FILE_NAME);
  // With the error code overload a failed check does not throw; it returns false and so counts as
  // no file.
  std::error_code error;
  // The common case is no file: one stat, no JSON parse.
  if (!std::filesystem::exists(path, error)) return commands;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // An empty file passes this test, because inserting nothing sets the fail bit on the text
  // stream, not on the file. The empty text is then refused as invalid JSON.
  if (!in || in.bad()) {
    throw ConsoleCommandError(app_output("INVALID_CUSTOM_CONSOLE_COMMANDS", path, "the file cannot be read"), 1);
  }
  apply_custom_console_commands(commands, text.str(), path);
  return commands;
}

// The pointer refers into the given vector, so it is valid only while that vector lives and is not
// resized. The result is null when nothing matches.
const ConsoleCommand* find_console_command(const std::vector<ConsoleCommand>& commands, std::string_view word) {
  for (const auto& command : commands) {
    if (command.command == word || command.short_command == word) return &command;
  }
  return nullptr;
}

}  // namespace dorvex
