// The agent mode: "Intensive" while the service's faster-poll terms are in force (a
// RequestParameters row whose RequestExpiration is not in the past), "Quiet" otherwise. Job runs
// use it to decide whether to report their log and objects while they run or only at the end.
#pragma once

#include <string>
#include <string_view>

#include "util/clock.h"

namespace dorvex {

class LocalDB;

inline constexpr std::string_view INTENSIVE_AGENT_MODE = "Intensive";
inline constexpr std::string_view QUIET_AGENT_MODE = "Quiet";

// "Intensive" or "Quiet". Never raises: a missing row or any failure is logged ("Can't check
// agent mode. Return quiet mode") and answers "Quiet". An unreadable expiration counts as past.
std::string GetAgentMode(LocalDB& db, Clock& clock = system_clock_instance());
std::string GetAgentMode();

bool IsIntensiveMode(LocalDB& db, Clock& clock = system_clock_instance());
bool IsIntensiveMode();

}  // namespace dorvex
