// The merge of a custom commands file into the command table (see command_table.h). Kept apart
// so that only this file pays for the JSON parser.
#include <nlohmann/json.hpp>

#include "console/command_table.h"
#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

using nlohmann::json;

[[noreturn]] void fail(std::string_view source, const std::string& reason) {
  throw ConsoleCommandError(app_output("INVALID_CUSTOM_CONSOLE_COMMANDS", source, reason), 1);
}

// The description and visibility an entry carries; both are required.
struct Override {
  std::string description;
  bool is_public;
};

Override read_override(const json& entry, std::string_view source, const std::string& what) {
  if (!entry.is_object()) fail(source, what + " is not an object");
  auto description = entry.find("description");
  auto is_public = entry.find("is_public");
  if (description == entry.end() || !description->is_string()) fail(source, what + " has no text \"description\"");
  if (is_public == entry.end() || !is_public->is_boolean()) fail(source, what + " has no boolean \"is_public\"");
  return {description->get<std::string>(), is_public->get<bool>()};
}

// A parameter's "name" map {long: short} matches when it holds exactly that one pair.
bool same_name(const json& name, const ConsoleParam& param) {
  if (!name.is_object() || name.size() != 1) return false;
  auto it = name.begin();
  return it.key() == param.name && it.value().is_string() && it.value().get<std::string>() == param.short_name;
}

void apply_param_list(std::vector<ConsoleParam>& params, const json& entries, std::string_view source,
                      const std::string& what) {
  if (!entries.is_array()) fail(source, what + " is not a list");
  for (const auto& entry : entries) {
    Override change = read_override(entry, source, "a parameter of " + what);
    auto name = entry.find("name");
    if (name == entry.end()) continue;
    for (auto& param : params) {
      if (same_name(*name, param)) {
        param.description = change.description;
        param.is_public = change.is_public;
      }
    }
  }
}

}  // namespace

void apply_custom_console_commands(std::vector<ConsoleCommand>& commands, std::string_view json_text,
                                   std::string_view source) {
  json document = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) fail(source, "the text is not valid JSON");
  if (!document.is_array()) fail(source, "the text is not a JSON list of commands");

  for (const auto& entry : document) {
    Override change = read_override(entry, source, "a command entry");
    auto word = entry.find("command");
    const bool named = word != entry.end() && word->is_string();
    const std::string label = named ? "\"" + word->get<std::string>() + "\"" : std::string("a command entry");

    ConsoleCommand* target = nullptr;
    if (named) {
      for (auto& command : commands) {
        if (command.command == word->get<std::string>()) target = &command;
      }
    }
    if (target) {
      target->description = change.description;
      target->is_public = change.is_public;
    }

    auto params = entry.find("params");
    if (params == entry.end() || params->is_null()) continue;
    if (!params->is_object()) fail(source, "the params of " + label + " are not an object");
    // Entries are validated even for commands the table does not know, so a mistake in the file
    // shows up at once rather than when the command is added.
    std::vector<ConsoleParam> none;
    struct List {
      const char* key;
      std::vector<ConsoleParam>* params;
    };
    const List lists[] = {{"required", target ? &target->required : &none},
                          {"optional", target ? &target->optional : &none},
                          {"conditional", target ? &target->conditional : &none}};
    for (const auto& list : lists) {
      auto found = params->find(list.key);
      if (found == params->end()) continue;
      apply_param_list(*list.params, *found, source, std::string(list.key) + " of " + label);
    }
  }
}

}  // namespace dorvex
