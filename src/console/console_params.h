// What the console parser hands to a handler: the parameter map keyed by long parameter names
// and the parsed request around it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// Long parameter name -> value. A parameter that is present with std::nullopt was not given and
// has no default; an empty text is a value.
using ConsoleParams = std::map<std::string, std::optional<std::string>>;

struct ParsedRequest {
  std::string path;                     // request path, selects the handler
  std::optional<ConsoleParams> params;  // nullopt for commands that take no parameter map
  std::string command;                  // the long form of the command
  bool is_get_request = false;          // copied from the table, read by nothing
};

// The value of name in params, or nullopt when absent or without value.
inline std::optional<std::string> param_value(const ConsoleParams& params, const std::string& name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// Parameters whose values are secrets: passwords and the account's secret key.
bool is_secret_console_param(std::string_view name);

// The map written as {'name': 'value', 'other': None}, for messages; secret values are masked.
std::string console_params_text(const ConsoleParams& params);

}  // namespace dorvex
