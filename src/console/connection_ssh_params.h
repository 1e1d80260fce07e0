// The conditional SSH parameters of "--add-connection" and "--update-connection".
//
// "use-ssh" given as "yes" or "y" (any case) becomes "1" and then "ssh-host" and "ssh-user" must
// hold a non-blank value; a blank or missing "ssh-password" is asked for at the terminal until
// one is typed. Any other value, or none, becomes "0". An update first fills the SSH parameters
// the user left out from the stored connection, and there the text "None" also counts as missing.
// A failed check prints its message in red and returns false.
#pragma once

#include <iosfwd>

#include "console/console_params.h"
#include "console/password_prompt.h"
#include "console/stored_connection_lookup.h"

namespace dorvex {

bool resolve_add_connection_ssh_params(ConsoleParams& params, std::ostream& out, PasswordPrompt& prompt);

bool resolve_update_connection_ssh_params(ConsoleParams& params, std::ostream& out, PasswordPrompt& prompt,
                                          StoredConnectionLookup& connections);

}  // namespace dorvex
