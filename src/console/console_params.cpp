#include "console/console_params.h"

namespace dorvex {

namespace {

// A text quoted the way the rest of the system prints a map of texts.
std::string quoted(const std::string& text) {
  const char quote = (text.find('\'') != std::string::npos && text.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    if (c == '\\' || c == quote) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

bool is_secret_console_param(std::string_view name) {
  return name == "password" || name == "ssh-password" || name == "key";
}

std::string console_params_text(const ConsoleParams& params) {
  std::string out = "{";
  for (const auto& [name, value] : params) {
    if (out.size() > 1) out += ", ";
    std::string shown = !value ? std::string("None") : is_secret_console_param(name) ? quoted("*****") : quoted(*value);
    out += quoted(name) + ": " + shown;
  }
  return out + "}";
}

}  // namespace dorvex
