#include "listener/agent_mode.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {

std::string GetAgentMode(LocalDB& db, Clock& clock) {
  try {
    auto row = db.get_request_params();
    if (!row) throw Error(std::string(app_output("NO_REQUEST_PARAMETERS")));
    auto text = row->text("RequestExpiration");
    auto expiration = text ? parse_known_date_time(*text) : std::nullopt;
    if (expiration && *expiration >= local_now(clock)) return std::string(INTENSIVE_AGENT_MODE);
    return std::string(QUIET_AGENT_MODE);
  } catch (const std::exception& error) {
    log_error(error, app_output("CANNOT_CHECK_AGENT_MODE"));
    return std::string(QUIET_AGENT_MODE);
  }
}

std::string GetAgentMode() {
  LocalDB db;
  return GetAgentMode(db);
}

bool IsIntensiveMode(LocalDB& db, Clock& clock) { return GetAgentMode(db, clock) == INTENSIVE_AGENT_MODE; }

bool IsIntensiveMode() {
  LocalDB db;
  return IsIntensiveMode(db);
}

}  // namespace dorvex
