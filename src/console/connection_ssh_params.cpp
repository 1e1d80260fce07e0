/*
 * Settles the SSH part of a connection command by editing the parameter map in place. Both entry
 * points first write use-ssh as 0 or 1 and then share one check for the required values. The
 * update path fills gaps from the stored record before that check, so a stored value can satisfy
 * it. After a false result the map keeps what was already written.
 */
#include "console/connection_ssh_params.h"

#include <ostream>

#include "core/app_output.h"
#include "core/console_color.h"
#include "util/console_output.h"
#include "util/strings.h"

namespace dorvex {

namespace {

// Case is ignored but blanks are not trimmed, so YES counts as yes and " y" counts as no.
bool is_yes(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string lower = to_lower_ascii(*value);
  return lower == "yes" || lower == "y";
}

bool is_missing(const std::optional<std::string>& value, bool none_is_missing) {
  if (!value || trim_white_space(*value).empty()) return true;
  // The comparison is exact: "none" in lower case is accepted as a real value.
  return none_is_missing && *value == "None";
}

bool check_ssh_params(ConsoleParams& params, const std::string& typed_use_ssh, bool none_is_missing, std::ostream& out,
                      PasswordPrompt& prompt) {
  // The check stops at the first missing name, so one message is printed even if both are absent.
  for (const char* name : {"ssh-host", "ssh-user"}) {
    if (is_missing(param_value(params, name), none_is_missing)) {
      print_color_text(app_output("PARAMETER_REQUIRES_PARAMETER", "use-ssh", typed_use_ssh, name), ConsoleColor::RED,
                       out);
      return false;
    }
  }
  if (is_missing(param_value(params, "ssh-password"), none_is_missing)) {
    for (;;) {
      std::string entered = prompt.read_password(app_output("ENTER_PARAMETER", "ssh-password"));
      if (!trim_white_space(entered).empty()) {
        // Stored as typed; trimming serves only the blank test.
        params["ssh-password"] = std::move(entered);
        break;
      }
      print_color_text(app_output("PARAMETER_CAN_NOT_BE_EMPTY", "ssh-password"), ConsoleColor::RED, out);
    }
  }
  return true;
}

}  // namespace

bool resolve_add_connection_ssh_params(ConsoleParams& params, std::ostream& out, PasswordPrompt& prompt) {
  const std::optional<std::string> typed = param_value(params, "use-ssh");
  if (!is_yes(typed)) {
    params["use-ssh"] = "0";
    return true;
  }
  // The copy in typed keeps the user's own word for the error message.
  params["use-ssh"] = "1";
  return check_ssh_params(params, *typed, /*none_is_missing=*/false, out, prompt);
}

bool resolve_update_connection_ssh_params(ConsoleParams& params, std::ostream& out, PasswordPrompt& prompt,
                                          StoredConnectionLookup& connections) {
  const std::optional<std::string> typed = param_value(params, "use-ssh");
  if (!is_yes(typed)) {
    // Also when use-ssh was not given: an update switches the tunnel off unless asked to keep it.
    params["use-ssh"] = "0";
    return true;
  }
  params["use-ssh"] = "1";
  const std::optional<std::string> id = param_value(params, "connection-id");
  if (auto stored = connections.ssh_settings(id.value_or(""))) {
    const std::pair<const char*, const std::optional<std::string>*> fallbacks[] = {
        {"ssh-host", &stored->ssh_host}, {"ssh-user", &stored->ssh_user}, {"ssh-password", &stored->ssh_password}};
    for (const auto& [name, value] : fallbacks) {
      // Only an absent value is filled. A typed blank stays and is then caught by the check.
      if (!param_value(params, name)) params[name] = *value;
    }
  }
  return check_ssh_params(params, *typed, /*none_is_missing=*/true, out, prompt);
}

}  // namespace dorvex
