/*
 * Turns the command line into a ParsedRequest and prints the help on request. The command word is
 * looked up first, then the remaining arguments are tokenized, checked against the command's
 * parameter lists, renamed to long names and completed with defaults. An unknown command or
 * parameter name raises an error, whereas a missing required parameter or an unsuccessful SSH step
 * leaves no request without raising one. Callers must therefore allow for an empty result after a
 * normal return.
 */
#include "console/console_parser.h"

#include <ostream>

#include "console/connection_ssh_params.h"
#include "console/console_help.h"
#include "console/param_tokenizer.h"
#include "core/app_output.h"
#include "core/app_names.h"
#include "core/console_color.h"
#include "core/errors.h"
#include "log/log.h"
#include "util/console_output.h"

namespace dorvex {

namespace {

// Accepts the long or the short name, without dashes. The result points into the command's own
// lists, so it is valid only as long as the command is.
const ConsoleParam* find_param(const ConsoleCommand& command, std::string_view typed) {
  for (const auto* list : {&command.required, &command.optional, &command.conditional}) {
    for (const auto& param : *list) {
      if (param.name == typed || param.short_name == typed) return &param;
    }
  }
  return nullptr;
}

// Returns null when the name was not typed; an empty typed value still gives a pointer, which
// keeps "given but empty" apart from "not given".
const std::string* typed_value(const TypedParams& typed, std::string_view name) {
  for (const auto& [known, value] : typed) {
    if (known == name) return &value;
  }
  return nullptr;
}

// Unknown names end the run with exit code 1 and point at the command's own help.
void reject_unknown_names(const ConsoleCommand& command, const TypedParams& typed) {
  std::string unknown;
  for (const auto& [name, value] : typed) {
    if (find_param(command, name)) continue;
    if (!unknown.empty()) unknown += ",";
    unknown += name;
  }
  if (unknown.empty()) return;
  // Collects all unknown names first, so one run reports them together, as in "foo,bar". The
  // substr drops the leading "--" of the long command form.
  throw ConsoleCommandError(app_output("UNRECOGNIZED_OPTION", APP_NAME, unknown, command.command.substr(2)), 1);
}

// Long names only; when both forms were typed the short one wins.
ConsoleParams to_long_names(const ConsoleCommand& command, const TypedParams& typed) {
  // Parameters that were not typed get no entry here; the check for required ones and the filling
  // in of defaults both depend on that absence.
  ConsoleParams params;
  for (const auto* list : {&command.required, &command.optional, &command.conditional}) {
    for (const auto& param : *list) {
      const std::string* value = typed_value(typed, param.short_name);
      if (!value) value = typed_value(typed, param.name);
      if (value) params[std::string(param.name)] = *value;
    }
  }
  return params;
}

}  // namespace

ConsoleParser::ConsoleParser(std::ostream& out, PasswordPrompt& prompt, StoredConnectionLookup& connections)
    : ConsoleParser(get_console_commands(), out, prompt, connections) {}

// The table is owned by the parser, but the stream, prompt and lookup are kept as references and
// must outlive it.
ConsoleParser::ConsoleParser(std::vector<ConsoleCommand> commands, std::ostream& out, PasswordPrompt& prompt,
                             StoredConnectionLookup& connections)
    : commands_(std::move(commands)), out_(out), prompt_(prompt), connections_(connections) {}

void ConsoleParser::prepare_command_and_params(std::span<const std::string> argv) {
  // The arguments are not logged: they may carry passwords.
  log_call(LogContract::Method, "ConsoleParser.prepare_command_and_params", [&] {
    // Cleared before parsing, so that a run that throws cannot leave the previous request in
    // place.
    parsed_.reset();
    const std::string_view program = argv.empty() ? std::string_view(config::APP_NAME) : std::string_view(argv[0]);
    const std::string_view word = argv.size() > 1 ? std::string_view(argv[1]) : std::string_view();
    // The first two arguments are the program and the command word; with four arguments, two are
    // left as tokens. The size checks let an empty or short argv through, giving an empty word and
    // no tokens.
    const auto tokens = argv.size() > 2 ? argv.subspan(2) : std::span<const std::string>();
    parsed_ = handle_command_and_params(program, word, tokens);
  });
}

std::optional<ParsedRequest> ConsoleParser::handle_command_and_params(std::string_view program, std::string_view word,
                                                                      std::span<const std::string> tokens) {
  const ConsoleCommand* command = find_console_command(commands_, word);
  if (!command) throw Error(std::string(app_output("UNKNOWN_COMMAND")));

  const TypedParams typed = tokenize_console_params(tokens, prompt_);

  // Stays nullopt for a command without parameters; whatever was typed after such a command is
  // neither checked nor passed on.
  std::optional<ConsoleParams> params;
  if (command->has_params) {
    if (!typed.empty()) reject_unknown_names(*command, typed);
    params = to_long_names(*command, typed);

    std::string usage;
    bool missing = false;
    for (const auto& param : command->required) {
      usage += "--" + std::string(param.name) + "=value ";
      // Tests for presence only, so an empty value satisfies a required parameter. The loop runs
      // on after a miss because the usage text lists every required parameter.
      if (!params->count(std::string(param.name))) missing = true;
    }
    if (missing) {
      print_color_text(app_output("REQUIRED_PARAMETER_MISSING", program, command->command, usage), ConsoleColor::NONE,
                       out_);
      return std::nullopt;
    }

    for (const auto& param : command->optional) {
      // try_emplace leaves a typed value alone and otherwise inserts nullopt, which the table's
      // default then replaces if there is one. Afterwards every optional name has an entry, while
      // untyped conditional ones get none from this loop.
      auto [it, inserted] = params->try_emplace(std::string(param.name));
      if (inserted && param.value) it->second = std::string(*param.value);
    }

    // Runs once defaults are filled in, so the SSH step sees typed and default values alike. A
    // false result ends the parse without a request.
    if (command->command == "--add-connection" && !resolve_add_connection_ssh_params(*params, out_, prompt_)) {
      return std::nullopt;
    }
    if (command->command == "--update-connection" &&
        !resolve_update_connection_ssh_params(*params, out_, prompt_, connections_)) {
      return std::nullopt;
    }
  }

  if (params) {
    // Later log lines of this run (handler errors included) must not show what was typed.
    for (const auto& [name, value] : *params) {
      // The secret test knows long names only, which works for short forms too because
      // to_long_names has already renamed them.
      if (value && is_secret_console_param(name)) register_secret(*value);
    }
  }
  return ParsedRequest{std::string(command->url), std::move(params), std::string(command->command),
                       command->is_get_method};
}

void ConsoleParser::show_console_commands(const ConsoleParams& params) {
  log_call(LogContract::Method, "ConsoleParser.show_console_commands", [&] {
    try {
      const std::string wanted = param_value(params, "command").value_or("all");
      if (wanted == "all") {
        print_color_text(render_console_command_list(commands_), ConsoleColor::NONE, out_);
        return;
      }
      bool found = false;
      for (const auto& command : commands_) {
        // No break after a match, so each command that fits the name prints its usage. A match
        // that is not public prints nothing, yet still counts as found and suppresses the
        // unknown-command message.
        if (!names_console_command(command, wanted)) continue;
        found = true;
        if (command.is_public) print_color_text(render_console_command_usage(command), ConsoleColor::NONE, out_);
      }
      if (!found) print_color_text(app_output("UNKNOWN_COMMAND"), ConsoleColor::RED, out_);
    } catch (const std::exception& error) {
      throw Error(app_output("FAILED_SHOW_CONSOLE_COMMANDS", error.what()));
    }
  });
}

}  // namespace dorvex
