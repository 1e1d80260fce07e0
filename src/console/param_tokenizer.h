// Turns the tokens after a command word into typed parameter names and values.
//
//   --name=value   long form; the value is everything after the first "=" (may hold "=")
//   -n value       short form; the next token is the value, whatever it looks like
//   -p             the one exception: with no next token, or a next token starting with "-",
//                  the password is read from the terminal and the next token is parsed anew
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
