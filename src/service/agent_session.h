// The agent's installation session id: made on first need and stored in the agent record.
#pragma once

#include <string>

#include "store/row.h"

namespace dorvex {

class LocalDB;

// update_agent_session: when the record has no session id, makes one (a GUID with dashes),
// stores it (LocalDB::update_agent_session_id) and puts it into the record; returns the
// record's session id.
std::string update_agent_session(Row& agent, LocalDB& db);

}  // namespace dorvex
