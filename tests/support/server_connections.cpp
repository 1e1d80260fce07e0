#include "support/server_connections.h"

namespace dorvex::testing {

NewConnection tcp_connection(const std::string& server_type, int port, const std::string& user,
                             const std::string& password, std::int64_t credential_id, const std::string& name) {
  NewConnection connection;
  connection.server_type = server_type;
  connection.connection_type = "tcp/ip";
  connection.host = "127.0.0.1";
  connection.port = port;
  connection.user = user;
  connection.password = password;
  connection.connection_name = name;
  connection.credential_id = credential_id;
  return connection;
}

NewConnection mariadb_connection(const MariaDbServer& server, std::int64_t credential_id, const std::string& name,
                                 const std::string& server_type) {
  return tcp_connection(server_type, server.port(), MariaDbServer::kUser, MariaDbServer::kPassword, credential_id,
                        name);
}

NewConnection postgres_connection(const PostgresServer& server, std::int64_t credential_id, const std::string& name) {
  return tcp_connection("postgresql", server.port(), PostgresServer::kUser, PostgresServer::kPassword, credential_id,
                        name);
}

}  // namespace dorvex::testing
