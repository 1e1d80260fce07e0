// Stored connections to the private database servers of tests (support/real_servers.h): a TCP
// connection on 127.0.0.1 with the server's test user and password, ready for
// LocalDB::add_connection.
#pragma once

#include <cstdint>
#include <string>

#include "store/local_db.h"
#include "support/real_servers.h"

namespace dorvex::testing {

// A TCP connection to 127.0.0.1:port as user with password.
NewConnection tcp_connection(const std::string& server_type, int port, const std::string& user,
                             const std::string& password, std::int64_t credential_id, const std::string& name);

// The connection to a private MariaDB as its test user; server_type as the service names it
// ("mariadb" or "mysql").
NewConnection mariadb_connection(const MariaDbServer& server, std::int64_t credential_id, const std::string& name,
                                 const std::string& server_type = "mariadb");

// The connection to a private PostgreSQL as its superuser.
NewConnection postgres_connection(const PostgresServer& server, std::int64_t credential_id, const std::string& name);

}  // namespace dorvex::testing
