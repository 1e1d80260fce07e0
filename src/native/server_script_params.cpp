/*
 * Copies the settings into a request record and, for SSH, opens the tunnel and points the record
 * at its local end. get_params_to_run_server_script only decrypts the passwords and leaves the
 * rest to make_db_request.
 */
#include "native/server_script_params.h"

#include "core/errors.h"
#include "util/cipher.h"

namespace dorvex {

namespace {

int port_number(const std::string& text) {
  try {
    std::size_t used = 0;
    int port = std::stoi(text, &used);
    // stoi stops quietly at the first character that is not a digit, so the used length is
    // compared too: "5432x" is refused.
    if (used == text.size() && port > 0 && port < 65536) return port;
  } catch (const std::exception&) {
  }
  throw Error("\"" + text + "\" is not a port number. ");
}

}  // namespace

DbRequest get_params_to_run_server_script(const ServerScriptParams& params) {
  return make_db_request(params, decrypt_string(params.stored_password).value_or(""),
                         params.use_ssh ? decrypt_string(params.ssh_stored_password).value_or("") : "");
}

DbRequest make_db_request(const ServerScriptParams& params, const std::string& password,
                          const std::string& ssh_password) {
  DbRequest request;
  request.host = params.db_host;
  request.user = params.db_user;
  request.port = params.port;
  request.password = password;
  request.tool = params.command;
  request.args = params.request;
  request.use_ssh = params.use_ssh;
  if (params.use_ssh) {
    // The tunnel needs the database's real host and port, so it is opened before the record's own
    // are replaced. A bad port throws before anything is opened.
    request.tunnel = set_ssh_tunnel_connection(params.ssh_host, params.ssh_user, ssh_password, params.db_host, port_number(params.port), params.ssh_port,
                                               params.local_mapped_port);
    request.host = "127.0.0.1";
    // Read back from the tunnel, because a requested port of 0 does not tell which one was picked.
    request.port = std::to_string(request.tunnel->local_port());
  }
  return request;
}

}  // namespace dorvex
