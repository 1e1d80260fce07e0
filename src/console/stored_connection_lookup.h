// The stored SSH settings of a DBMS connection, which "--update-connection" falls back on for
// the SSH parameters a user leaves out. An interface so the parser can be tested without the
// local database; LocalDbConnectionLookup is the one the console uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// SshHost, SshUser and SshPassword of a stored connection; nullopt where the column is empty
// (NULL). The password is in its stored (encrypted) form.
struct StoredSshSettings {
  std::optional<std::string> ssh_host;
  std::optional<std::string> ssh_user;
  std::optional<std::string> ssh_password;
};

class StoredConnectionLookup {
 public:
  virtual ~StoredConnectionLookup() = default;
  // The SSH settings of the connection with this id; nullopt when there is no such connection.
  virtual std::optional<StoredSshSettings> ssh_settings(std::string_view connection_id) = 0;
};

// Reads the connection through the local database (get_connection_by_id_with_alias_params).
// An id that is not a whole number names no connection.
class LocalDbConnectionLookup : public StoredConnectionLookup {
 public:
  std::optional<StoredSshSettings> ssh_settings(std::string_view connection_id) override;
};

}  // namespace dorvex
