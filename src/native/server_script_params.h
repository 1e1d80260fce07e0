// Turns a connection's stored settings into the request record of the DBMS command builders:
// passwords decrypted, and, when the connection goes through SSH, the tunnel opened and host and
// port replaced by 127.0.0.1 and the tunnel's local port. The record owns the tunnel; the
// builders' runner (run_db_request) closes it when the command ends.
#pragma once

#include <string>
#include <vector>

#include "native/db_request.h"

namespace dorvex {

struct ServerScriptParams {
  std::string command;                 // the tool
  std::vector<std::string> request;    // its request arguments
  std::string stored_password;         // the database password in its stored (encrypted) form; may be empty
  std::string port;
  bool use_ssh = false;
  std::string ssh_host;
  std::string ssh_user;
  std::string ssh_stored_password;     // stored (encrypted) form
  std::string db_host;
  std::string db_user;
  int ssh_port = 22;
  int local_mapped_port = 0;           // 0: the kernel picks
};

// Throws Error when a password does not decrypt or the tunnel cannot be opened.
DbRequest get_params_to_run_server_script(const ServerScriptParams& params);

// The same with both passwords already in the clear (the stored-password fields are not read):
// for callers that hold a connection not stored yet, whose passwords were never encrypted.
DbRequest make_db_request(const ServerScriptParams& params, const std::string& password,
                          const std::string& ssh_password);

}  // namespace dorvex
