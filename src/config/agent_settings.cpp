/*
 * Keeps one settings object per process and fills it from two database records, the agent's and
 * the request parameters. Each record is read in its own try block, so trouble with one does not
 * stop the other from being applied. The key and activity checks answer from that object without
 * touching the database, while get_pin_interval reads the database on each call and leaves the
 * object alone.
 */
#include "config/agent_settings.h"

#include "core/units_and_limits.h"
#include "core/errors.h"
#include "log/log.h"
#include "store/local_db.h"
#include "util/dates.h"
#include "util/names.h"

namespace dorvex {

namespace {

// Interval in whole seconds from the stored parameters, given how the expiration is read.
int interval_from(const Row& params, const std::optional<DateTime>& expiration, const DateTime& now) {
  // With no expiration the limit is now itself, which is not past, so RequestInterval still
  // applies. The division drops the remainder: 15500 ms gives 15 seconds.
  DateTime until = expiration.value_or(now);
  if (until < now) return PIN_INTERVAL;
  auto milliseconds = params.integer("RequestInterval");
  if (!milliseconds) return PIN_INTERVAL;
  return static_cast<int>(*milliseconds / SEC_IN_MILLISECOND);
}

}  // namespace

AgentSettings& agent_settings() {
  static AgentSettings settings = [] {
    AgentSettings s;
    s.session_id = get_guid();
    s.request_expiration = local_now();
    return s;
  }();
  return settings;
}

void reload_global_config(LocalDB& db, Clock& clock) {
  AgentSettings& settings = agent_settings();
  try {
    std::optional<Row> agent = db.get_current_agent();
    if (!agent) throw UnregisterAgent();
    settings.agent_key = agent->text("AgentKey");
    settings.working_directory = agent->text("WorkingDir");
    settings.agent_id = agent->text("AgentId");
    settings.active = agent->flag("IsActive");
    // Only the session id is kept when its column is null; a null AgentKey clears the key and
    // makes the agent unregistered.
    if (auto session = agent->text("SessionId")) settings.session_id = *session;
    settings.utils_path = agent->text("UtilsPath");
  } catch (const std::exception& e) {
    log_error(e, "Failed to reload job settings");
  }

  DateTime now = local_now(clock);
  // Set before the read, so the early return for missing parameters leaves usable values.
  settings.pin_interval = PIN_INTERVAL;
  settings.request_expiration = now;
  try {
    std::optional<Row> params = db.get_request_params();
    if (!params) return;
    std::optional<DateTime> expiration;
    if (auto text = params->text("RequestExpiration")) expiration = parse_date_time(*text, FULL_DATE_TIME_PATTERN);
    settings.request_expiration = expiration.value_or(now);
    settings.pin_interval = interval_from(*params, expiration, now);
  } catch (const std::exception& e) {
    log_error(e, "Failed to reload request_params");
    // Repeated because the expiration may already be assigned when the interval fails to read.
    settings.pin_interval = PIN_INTERVAL;
    settings.request_expiration = now;
  }
}

void reload_global_config() {
  LocalDB db;
  reload_global_config(db);
}

bool is_registred_agent() { return agent_settings().agent_key.has_value() && !agent_settings().agent_key->empty(); }

bool is_active() { return is_registred_agent() && agent_settings().active; }

std::string get_agent_key() {
  if (!is_registred_agent()) throw UnregisterAgent();
  return *agent_settings().agent_key;
}

// Nothing is caught here, so a database error reaches the caller.
int get_pin_interval(LocalDB& db, Clock& clock) {
  DateTime now = local_now(clock);
  std::optional<Row> params = db.get_request_params();
  if (!params) return PIN_INTERVAL;
  std::optional<DateTime> expiration;
  if (auto text = params->text("RequestExpiration")) expiration = parse_known_date_time(*text);
  return interval_from(*params, expiration, now);
}

}  // namespace dorvex
