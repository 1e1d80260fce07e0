/*
 * Builds the help texts as strings and matches a typed name against a command's two forms;
 * printing is left to the caller. Both render functions first take column widths from public
 * entries and then pad the cells to those widths, so that the descriptions line up. Entries that
 * are not public are skipped when measuring and when writing. No state is kept between calls.
 */
#include "console/console_help.h"

#include <algorithm>

#include "core/app_output.h"

namespace dorvex {

namespace {

constexpr std::string_view COLUMN_GAP = "     ";

// Pads on the right only and never cuts: "-ac" at width 5 gains two blanks, at width 2 it comes
// back unchanged.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// An empty list adds nothing, not even its title, so a usage text shows no heading for a kind of
// parameter the command lacks.
void append_param_list(std::string& out, std::string_view title, const std::vector<ConsoleParam>& params,
                       std::size_t long_width, std::size_t short_width) {
  if (params.empty()) return;
  out += "\n\n";
  out += title;
  for (const auto& param : params) {
    if (!param.is_public) continue;
    out += "\n  ";
    out += padded("--" + std::string(param.name), long_width);
    out += COLUMN_GAP;
    out += padded("-" + std::string(param.short_name), short_width);
    out += COLUMN_GAP;
    out += param.description;
  }
}

}  // namespace

std::string render_console_command_list(const std::vector<ConsoleCommand>& commands) {
  std::size_t long_width = 0;
  std::size_t short_width = 0;
  for (const auto& command : commands) {
    // Both loops need this same test; a hidden command measured here would widen the columns for a
    // row that is never printed.
    if (!command.is_public) continue;
    long_width = std::max(long_width, command.command.size());
    short_width = std::max(short_width, command.short_command.size());
  }
  std::string out = "Usage:\n  dorvex <command> [parameters]\n";
  for (const auto& command : commands) {
    if (!command.is_public) continue;
    out += "\n  ";
    out += padded(std::string(command.command), long_width);
    out += COLUMN_GAP;
    out += padded(std::string(command.short_command), short_width);
    out += COLUMN_GAP;
    out += command.description;
  }
  out += "\n";
  out += app_output("HELP_PARTIAL");
  return out;
}

std::string render_console_command_usage(const ConsoleCommand& command) {
  std::string out = format_positional("Usage:\n  dorvex {0} <{1}> {2}",
                                      {command.command, command.short_command,
                                       command.has_params ? std::string_view("[parameters]") : std::string_view()});
  if (!command.has_params) return out;

  // The columns fit "--" and the longest public long name, "-" and the longest short name.
  std::size_t longest = 0;
  std::size_t shortest_width = 0;
  for (const auto* list : {&command.optional, &command.required}) {
    for (const auto& param : *list) {
      if (!param.is_public) continue;
      longest = std::max(longest, param.name.size());
      shortest_width = std::max(shortest_width, param.short_name.size());
    }
  }
  // Parameter names are stored without dashes and append_param_list adds them, so the widths must
  // include them: a longest name of 8 characters needs 10 columns.
  const std::size_t long_width = longest + 2;
  const std::size_t short_width = shortest_width + 1;
  append_param_list(out, "Required parameters:", command.required, long_width, short_width);
  append_param_list(out, "Optional parameters:", command.optional, long_width, short_width);
  append_param_list(out, "Conditional parameters:", command.conditional, long_width, short_width);
  return out;
}

bool names_console_command(const ConsoleCommand& command, std::string_view value) {
  for (std::string_view form : {command.command, command.short_command}) {
    if (form == value) return true;
    // The exact length test rules out partial names: "add-connection" has 14 characters and fits
    // the 16 of "--add-connection", while "add" does not.
    if (form.size() == value.size() + 2 && form.starts_with("--") && form.substr(2) == value) return true;
    if (form.size() == value.size() + 1 && form.starts_with("-") && form.substr(1) == value) return true;
  }
  return false;
}

}  // namespace dorvex
