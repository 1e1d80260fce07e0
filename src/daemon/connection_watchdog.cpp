/*
 * Tests the connections that jobs use, compares each result with the stored state and collects the
 * differences for one notification. Each new state is stored as soon as it is found, and the
 * service is called after the last test. A failed test is an ordinary result here, not an error of
 * the pass.
 */
#include "daemon/connection_watchdog.h"

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/server_kinds.h"
#include "core/errors.h"
#include "dbms/dbms.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "store/row_json.h"
#include "util/catalog_lookup.h"
#include "util/dates.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

// A connection test has its own connect time-outs; this bounds the whole test (tunnel included),
// so one unreachable server cannot stall the pass.
constexpr std::chrono::seconds CONNECTION_TEST_TIME_LIMIT{120};

// Turns an exception from the test into a failed result carrying its text, so the connection
// counts as down and the pass goes on to the next one.
DbConnectionTest bounded_test(const DBMS& dbms) {
  try {
    // The limit lasts as long as this object, so it must stay in the same scope as the test call.
    DeadlineScope limit(CONNECTION_TEST_TIME_LIMIT);
    return dbms.test_db_connection();
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
}

}  // namespace

void check_dbms_connections(LocalDB& local_db, RemoteServerRequest& service, Clock& clock, ProcessRunner& runner) {
  log_call(LogContract::Method, "check_dbms_connections", [&] {
    std::optional<Row> agent = local_db.get_current_agent();
    if (!agent || agent->text("AgentKey").value_or("").empty()) return;
    const std::string agent_key = *agent->text("AgentKey");
    std::vector<ConnectionStateChange> changes;
    std::set<std::int64_t> seen;
    for (const Row& row : local_db.get_dbms_connections()) {
      const std::optional<std::int64_t> connection_id = row.integer("ConnectionId");
      // A connection used by several jobs comes once per job; its state is the same for all.
      if (!connection_id || !seen.insert(*connection_id).second) continue;
      // The row describes the connection only; the utility paths and agent name come from the
      // agent record and are merged in, as the settings are read from one JSON object.
      nlohmann::json settings = row_to_json(row);
      settings["UtilsPath"] = agent->text("UtilsPath").value_or("");
      settings["AgentName"] = agent->text("AgentName").value_or("");
      const DbConnectionTest test = bounded_test(DBMS(read_dbms_settings(settings), runner));

      const std::int64_t state = test.is_success ? 0 : 1;
      const std::optional<Row> stored = local_db.get_dbms_connection_state(*connection_id);
      // Only a difference goes further. Stored 0 with a failing test gives state 1, which is
      // stored and reported; another failure next time finds 1 and stops here. A connection with
      // no stored state is reported even when it is up.
      if (stored && stored->integer("State") == state) continue;
      const DateTime now = get_date_time(std::nullopt, clock);
      if (stored) local_db.update_dbms_connection_state(*connection_id, state, now);
      else local_db.add_dbms_connection_state(*connection_id, state, now);
      const std::optional<Row> written = local_db.get_dbms_connection_state(*connection_id);
      if (!written) throw Error(app_output("FAILED_CHECK_DBMS_CONNECTION_STATE", "the state was not stored"));
      std::string connection_type = written->text("ConnectionType").value_or("");
      // The type lookup below needs a connection type, so a missing one counts as TCP/IP.
      if (connection_type.empty()) connection_type = std::string(TCP_IP_CONNECTION);

      ConnectionStateChange change;
      change.server_name = row.text("ConnectionName").value_or("");
      change.state_date = now;
      change.previous_date = get_date_time(written->text("ChangeState"), clock);
      change.activity = state;
      change.server_type = get_dbms_type_by_name(written->text("ServerType").value_or(""), connection_type);
      change.error = test.error;
      log_data("DBMS connection " + change.server_name + (state ? " is down: " + test.error : " is up"));
      changes.push_back(std::move(change));
    }
    // With nothing changed, the service is not called at all.
    if (changes.empty()) return;
    ReplyEnvelope reply = service.notify_about_dbms_connection(agent_key, changes);
    if (!reply.is_success) throw Error(app_output("FAILED_CHECK_DBMS_CONNECTION_STATE", reply.error_message));
  });
}

}  // namespace dorvex
