// The request record handed to the DBMS command builders: where and as whom to connect, which
// tool to run with which arguments, and the SSH tunnel the connection goes through (if any).
// When a tunnel is used, host is "127.0.0.1" and port is the tunnel's local port; the record owns
// the tunnel, and run_db_request() closes it once the command has ended.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "native/ssh_tunnel.h"

namespace dorvex {

struct DbRequest {
  std::string host;
  std::string user;
  std::string port;
  std::string password;            // decrypted; may be empty
  std::string tool;                // the client's path or name
  std::vector<std::string> args;   // request arguments, each one literal argument
  bool use_ssh = false;
  std::unique_ptr<SshTunnel> tunnel;
};

}  // namespace dorvex
