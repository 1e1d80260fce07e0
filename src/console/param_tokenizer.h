// Turns the tokens after a command word into typed parameter names and values.
//
//   --name=value   long form; the value is everything after the first "=" (may hold "=")
//   -n value       short form; the next token is the value, whatever it looks like
//   -p, -k         the exceptions: with no next token, or a next token starting with "-", the
//                  password (-p) or the account's secret key (-k) is read from the terminal
//                  without echo and the next token is parsed anew. A secret typed on the command
//                  line is visible to every local user in the process list; asked for, it is not.
// Anything else ("x", "-", "--name" without "=", a short name as the last token) fails with
// Error "invalid syntax: <token>". A name given twice keeps the later value in its first place.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/password_prompt.h"

namespace dorvex {

// Typed names (without dashes) and values, in the order the names first appeared.
using TypedParams = std::vector<std::pair<std::string, std::string>>;

TypedParams tokenize_console_params(std::span<const std::string> tokens, PasswordPrompt& prompt);

}  // namespace dorvex
