// The agent settings of one process: the registration record's values and the poll interval,
// copied from the local database. Every process keeps its own copy and reloads it at the top of
// each loop cycle, so a registration or settings change made elsewhere reaches it within a cycle.
#pragma once

#include <optional>
#include <string>

#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

class LocalDB;

struct AgentSettings {
  std::optional<std::string> agent_key;  // private: read through get_agent_key()
  bool active = true;
  std::optional<std::string> working_directory;
  std::optional<std::string> agent_id;
  std::string session_id;                // a fresh GUID until the record gives one
  std::optional<std::string> utils_path; // JSON object text, keys as in AGENT_UTILS_PATH
  int pin_interval = 45;                 // seconds between two polls
  DateTime request_expiration;           // end of the service's faster-poll period
};

// This process's values (first use: a fresh session id, expiration now).
AgentSettings& agent_settings();

// Refreshes this process's values from the database. A missing or unreadable agent record keeps
// the agent values as they were ("Failed to reload job settings" logged); missing or unreadable
// request parameters give 45 seconds and an expiration of now.
void reload_global_config(LocalDB& db, Clock& clock = system_clock_instance());
void reload_global_config();

// True when an agent key is known.
bool is_registred_agent();
// True when an agent key is known and the agent is active.
bool is_active();
// The agent key; throws UnregisterAgent when none is known.
std::string get_agent_key();

// The poll interval straight from the database: RequestInterval / 1000 while RequestExpiration
// (read with any known date pattern; unreadable counts as now) is not past, else 45.
int get_pin_interval(LocalDB& db, Clock& clock = system_clock_instance());

}  // namespace dorvex
