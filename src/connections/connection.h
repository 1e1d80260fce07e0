// Connection: adds, changes, shows, tests and removes the agent's DBMS connections, for the
// console, the menu and the service's connection-settings messages.
//
// Every connection is mirrored at the service as a job credential (numeric id, type number, display
// name, version); jobs point to connections through that id. A connection is tested against its
// database before it is stored or changed, and nothing is stored or changed unless that test
// passed and, where the service must know, the service accepted the credential. Passwords are kept
// only in the stored secret form and never printed.
//
// Each operation turns its failures into one Error whose text is the operation's failure message
// around the cause ("Failed to add DBMS connection. "...". "); printing goes to the given stream
// unless the parameter "should_print_result" is false (service messages).
#pragma once

#include <cstdint>
#include <iostream>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/connection_params.h"
#include "store/row.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

struct ConnectionTestResult {
  bool is_success = false;
  std::string error;
};

class Connection {
 public:
  explicit Connection(std::ostream& out = std::cout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Returns the new connection's credential id.
  std::int64_t add_dbms_connection(const ConnectionParams& params);
  // params must hold connection-id; returns the credential id as stored before the update.
  std::int64_t update_dbms_connection(const ConnectionParams& params);
  // One connection (connection-id) or the list of a kind (db-type, "all" by default).
  void get_agent_connection(const ConnectionParams& params);
  // Tests the stored connection connection-id and prints the outcome.
  void check_agent_connection(const ConnectionParams& params);
  // Removes connection-id here and at the service; refused while jobs use it unless forced.
  void remove_agent_connection(const ConnectionParams& params, bool print = true, bool force = false);

  // Tests the service's settings (the raw Data of a test message) without storing or sending
  // anything; a failed test raises its error text.
  void test_dbms_connection(std::string_view data_text, const Row& agent);
  // The settings document the service reads back for a stored connection.
  std::string get_dbms_connection_settings_as_xml(const Row& record);

  // The connections of a kind ("all": every one), printed one per line; nothing when there is none
  // or the kind is unknown (then the wrong-type message is printed in red).
  std::optional<std::vector<Row>> get_connections_by_dbms_type(std::string_view kind);
  std::optional<Row> get_connection_data_by_id(std::int64_t connection_id);
  // The record as a parameter map, passwords decrypted.
  ConnectionParams extract_connection_params(const Row& record);
  // The jobs whose credential is the connection's; CONNECTION_NOT_FOUND for an unknown id.
  std::vector<Row> get_jobs_by_connection_id(std::int64_t connection_id);

  // The test parameters: UtilsPath of the agent, My_PasswordInEnv, then the record's fields.
  static nlohmann::json get_connection_params_to_test(const Row& record, const Row& agent);
  static ConnectionTestResult test_agent_connection(const nlohmann::json& test_params);

 private:
  std::int64_t add(const ConnectionParams& params);
  std::int64_t update(const ConnectionParams& params);
  Row registered_agent();
  // The stored connection named by the map's connection-id; CONNECTION_NOT_FOUND otherwise.
  Row stored_connection(const ConnectionParams& params);
  std::int64_t save_credential(const Row& agent, std::string_view kind, std::string_view connection_type,
                               std::string_view name, std::int64_t version, std::optional<std::int64_t> id);
  void print(std::string_view text, bool red = false);

  std::ostream& out_;
};

// get_error_description: error_text, and when it says "not found" and kind is a known DBMS kind, a
// line break and the hint how to set that kind's client utility path.
std::string get_error_description(std::string_view error_text, std::optional<std::string_view> kind);

// The address of the service's dashboard page.
std::string dashboard_address();

}  // namespace dorvex
