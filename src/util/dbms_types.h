// The DBMS kinds the agent accepts as a connection's ServerType, with their default port, the
// numbers the service uses for each connection kind, the client utility and where the agent's
// utility paths name it. Table order matters: the reverse look-up takes the first kind that has
// a number.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace dorvex {

struct DbmsConnectionType {
  std::string_view name;  // "tcp/ip", "phpmyadmin"
  int server_type;        // the service's number for this kind over this connection
};

struct DbmsKind {
  std::string_view server_type;  // "mysql", "postgresql", ...
  int default_port;
  std::span<const DbmsConnectionType> connection_types;
  std::string_view client_utility;
  std::string_view utility_path_key;
  std::string_view default_utility_path;
};

// Every accepted kind, in table order ("xtrabackup" included, although it is not offered to users).
std::span<const DbmsKind> dbms_kinds();

// The row of a kind, or nothing.
const DbmsKind* find_dbms_kind(std::string_view server_type);

}  // namespace dorvex
