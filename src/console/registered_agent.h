// The registered agent as the console handlers see it: the agent record of the local database,
// the "not registered" error, the server name a registration uses and the command prefix that
// messages tell the user to type.
//
// Reading never creates the database file: on a server where the service never started and
// nothing was registered there is no file, and that simply means "not registered".
#pragma once

#include <optional>
#include <string>

#include "console/console_params.h"
#include "core/errors.h"
#include "store/row.h"

namespace dorvex {

class LocalDB;

// Longest server name the service accepts.
inline constexpr std::size_t MAX_AGENT_NAME_CHARS = 64;

// The agent record, or nothing when there is no database file or no row.
std::optional<Row> read_agent_record(LocalDB& db);

// True when the record carries an agent key (the service knows this server by it).
bool has_agent_key(const std::optional<Row>& agent);

// The error every handler raises for an unregistered server (UNREGISTERED_COMP).
Error not_registered_error();

// The agent record of a server registered with the service; with must_be_active, also active.
// Raises not_registered_error() otherwise.
Row require_registered_agent(LocalDB& db, bool must_be_active = false);

// get_agent_name: the "name" parameter when it has a value that is not blank, else the stored
// AgentName of a registered agent, else the host name; trimmed and cut to 64 characters (never
// inside a UTF-8 character).
std::string get_agent_name(const ConsoleParams& params, const std::optional<Row>& agent);

// "sudo dorvex", or "docker exec <host name> dorvex" inside a container.
std::string command_prefix();

// A stored id column (text) as a whole number; raises Error when it is not one.
std::int64_t stored_id(const Row& row, std::string_view column);

}  // namespace dorvex
