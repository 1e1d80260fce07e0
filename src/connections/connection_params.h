// The parameter map in which commands and service messages hand a DBMS connection over (the
// console's parameter names: db-type, host, port, user, password, use-ssh, ssh-host ...), and the
// small rules built on it: the connection's display name, the record field a parameter names, and
// the merge of an update into a stored record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "store/row.h"

namespace dorvex {

// Parameter name -> value; a present name with std::nullopt was not given. The same shape as the
// console's parameter map, so console parameters pass through unchanged.
using ConnectionParams = std::map<std::string, std::optional<std::string>>;

// The fields of a stored connection, in the record's order.
inline constexpr std::string_view CONNECTION_FIELDS[] = {
    "ConnectionId", "ServerType", "ConnectionType", "Host",           "Port",             "User",
    "Password",     "UseSsh",     "SshHost",        "SshPort",        "SshLocalMappedPort", "SshUser",
    "SshPassword",  "ConnectionName", "ConnCredentialId", "Version",  "BackupUtil",       "Database"};

// The value of name, or nothing when absent or not given.
std::optional<std::string> connection_param(const ConnectionParams& params, const std::string& name);

// A yes/no parameter: "1", "true", "y", "yes" (any case) are yes; everything else is no.
bool is_yes(std::optional<std::string_view> value);

// "SSH://<ssh host>:<ssh port>/" when the tunnel is used, then "<host>:<port>".
std::string connection_name(bool use_ssh, std::string_view ssh_host, std::string_view ssh_port, std::string_view host,
                            std::string_view port);

// The record field a parameter names: each dash-separated word gets an upper-case first letter and
// the dashes go ("ssh-local-mapped-port" -> "SshLocalMappedPort", "db-type" -> "DbType").
std::string record_field_name(std::string_view param_name);

struct MergedConnection {
  Row record;            // every field of the stored record, with the given values taken over
  bool changed = false;  // some given value differed from the stored one
};

// parse_connection_params: for every field of the stored record, in record order, a given value
// (an empty text counts, an absent one does not) whose text differs from the stored text replaces
// it; Password and SshPassword take the stored secret form of the given text. The kind
// (ServerType) and the local id are never taken from parameters, so they never change.
MergedConnection parse_connection_params(const Row& stored, const ConnectionParams& params);

// The port as a number when it is a whole number in 1..65535; raises WRONG_PORT otherwise.
std::int64_t checked_port(std::string_view port);

}  // namespace dorvex
