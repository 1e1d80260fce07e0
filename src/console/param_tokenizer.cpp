/*
 * Turns tokens into name/value pairs in one left-to-right pass. The leading dashes decide how a
 * token is read, accepted pairs are stored through set, and the first unusable token ends the pass
 * with an Error. Prompts appear during the pass, so a secret may be asked for before a later token
 * fails.
 */
#include "console/param_tokenizer.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

[[noreturn]] void invalid_syntax(const std::string& token) { throw Error(app_output("INVALID_SYNTAX", token)); }

void set(TypedParams& typed, std::string name, std::string value) {
  for (auto& [known, old] : typed) {
    if (known == name) {
      old = std::move(value);
      return;
    }
  }
  typed.emplace_back(std::move(name), std::move(value));
}

bool starts_with_dash(const std::string& token) { return !token.empty() && token[0] == '-'; }

}  // namespace

TypedParams tokenize_console_params(std::span<const std::string> tokens, PasswordPrompt& prompt) {
  TypedParams typed;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const std::string& token = tokens[i];
    // Rejects "" and "-", which also keeps token[0] below in range.
    if (token.size() < 2) invalid_syntax(token);
    if (token.compare(0, 2, "--") == 0) {
      // The first "=" splits: in "--a=b=c" equals is 3, giving name "a" and value "b=c".
      std::size_t equals = token.find('=');
      if (equals == std::string::npos) invalid_syntax(token);
      set(typed, token.substr(2, equals - 2), token.substr(equals + 1));
      ++i;
    } else if (token[0] == '-') {
      std::string name = token.substr(1);
      const bool has_next = i + 1 < tokens.size();
      const std::string_view prompt_key = name == "p" ? "PASSWORD_PROMPT" : name == "k" ? "SECRET_KEY_PROMPT" : "";
      // prompt_key is empty for other names, so "-n -5" takes "-5" as its value.
      if (!prompt_key.empty() && (!has_next || starts_with_dash(tokens[i + 1]))) {
        set(typed, name, prompt.read_password(app_output(prompt_key)));
        ++i;
      } else {
        if (!has_next) invalid_syntax(token);
        set(typed, std::move(name), tokens[i + 1]);
        i += 2;
      }
    } else {
      invalid_syntax(token);
    }
  }
  return typed;
}

}  // namespace dorvex
