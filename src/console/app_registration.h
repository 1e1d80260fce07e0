// Registering this server with the service, moving it to another account, re-activating it,
// renaming it and unregistering it. Plain operations over the local database and the service
// client, shared by the console handlers and the interactive menu.
//
// Contract of AgentRegistration::register_agent (the "--register" flow without its closing
// add-connection step):
//  - no agent record: a first registration (register_app) with every utility at its default;
//  - a record with a key that the account behind the secret key knows: re-activation; the
//    server already active there ends with a ConsoleCommandError of exit code 101, a refused
//    activation with exit code 102;
//  - any other record: the server moves to the account of the secret key: it is registered anew
//    (keeping its utility paths), the old agent is deactivated at the service, and the local
//    jobs, destinations and connections are deleted.
// A refused registration (a wrong secret key) leaves the local store and the old binding at the
// service untouched: the new registration is asked for before anything is changed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "console/console_params.h"
#include "service/service_records.h"
#include "store/row.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

// The version of the registered agent's record, or of this program when there is none.
AgentVersion agent_version_of(const std::optional<Row>& agent);

// RegisterAgent; returns the reply's Data, or raises "Failed to register this server. ..." with
// the service's ErrorMessage when the reply is not a success.
nlohmann::json register_new_agent_on_the_dorvex_server(RemoteServerRequest& service, std::string_view secret_key,
                                                       std::string_view name, const nlohmann::json& utility_paths,
                                                       const AgentVersion& version, std::string_view session_id);

// A first registration: default utility paths, a new session id, this program's version; stores
// the agent and its down-alert interval and sends the registration event. Returns the reply's Data.
nlohmann::json register_app(LocalDB& db, RemoteServerRequest& service, std::string_view secret_key,
                            std::string_view name);

// Deactivates the agent at the service, then empties every table of the local database but
// DbVersion. Raises "Failed to unregister the server. ..." around any failure (the server not
// being registered included); a refused deactivation leaves the local store as it was.
void unregister_app(LocalDB& db, RemoteServerRequest& service);

// Sends the new name to the service, stores it and prints "The name of this server is set to ...".
// A refusal raises "Failed to update server's name. ...".
void update_agent_name(LocalDB& db, RemoteServerRequest& service, std::ostream& out, const Row& agent,
                       std::string_view name);

class AgentRegistration {
 public:
  AgentRegistration(LocalDB& db, RemoteServerRequest& service, std::ostream& out)
      : db_(db), service_(service), out_(out) {}

  // params: the "--register" parameters ("key" required, "name" optional).
  void register_agent(const ConsoleParams& params);

 private:
  void create_new_agent(std::string_view secret_key, const std::string& name);
  void activate_agent(const Row& agent, const nlohmann::json& data, const std::string& name);
  void connect_agent_to_new_remote_account(const std::optional<Row>& agent, std::string_view secret_key,
                                           const std::string& name);

  LocalDB& db_;
  RemoteServerRequest& service_;
  std::ostream& out_;
};

}  // namespace dorvex
