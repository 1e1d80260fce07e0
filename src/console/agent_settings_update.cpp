/*
 * Applies the settings typed on the console to a registered, active server. A changed name goes
 * first, then the utility paths, and each is sent to the service before the local store is
 * written. The agent record read at the start is passed through both steps, and is read again
 * after a rename so that the second step works on the stored state. The steps are not undone
 * together: if the paths are refused, a new name already accepted stays.
 */
#include "console/agent_settings_update.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "console/app_registration.h"
#include "console/registered_agent.h"
#include "core/app_output.h"
#include "core/console_color.h"
#include "log/log.h"
#include "service/agent_session.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "util/console_output.h"

namespace dorvex {

std::string utils_path_text(const UtilsPath& paths) {
  ConsoleParams shown;
  for (const auto& [key, value] : paths) shown[key] = value;
  return console_params_text(shown);
}

void update_agent_utils_path(LocalDB& db, RemoteServerRequest& service, std::ostream& out, Row agent,
                             const ConsoleParams& params) {
  log_call(LogContract::ModuleMethod, "update_agent_utils_path", [&] {
    const UtilsPath stored = utils_path_from_json(agent.text("UtilsPath").value_or(""));
    UtilsPath paths;
    bool changed = false;
    // Walking the table of known keys gives each of them a path and drops stored or typed keys
    // outside it. With /opt/a stored and /opt/b typed, the result is /opt/b; with nothing typed,
    // /opt/a.
    for (const auto& [key_view, default_path] : AGENT_UTILS_PATH) {
      const std::string key(key_view);
      if (auto given = param_value(params, key)) {
        paths[key] = *given;
        // Set by typing a path at all, even one equal to the stored path; it decides only whether
        // the paths are printed.
        changed = true;
      } else if (auto it = stored.find(key); it != stored.end()) {
        paths[key] = it->second;
      } else {
        paths[key] = std::string(default_path);
      }
    }
    nlohmann::json paths_object = nlohmann::json::object();
    for (const auto& [key, value] : paths) paths_object[key] = value;

    // Must come before the request, which sends this record. The record is a by-value copy, so the
    // caller's row is not changed.
    update_agent_session(agent, db);
    ReplyEnvelope reply = service.update_agent(agent, paths_object);
    if (!reply.is_success) throw Error(app_output("FAILED_UPDATE_DBMS_PATHS", reply.error_message));
    db.update_agent_utils_path(agent.text("AgentKey").value_or(""), paths_object);
    if (changed) print_color_text(app_output("CURRENT_DBMS_PATHS", utils_path_text(paths)), ConsoleColor::NONE, out);
  });
}

void update_agent_settings(LocalDB& db, RemoteServerRequest& service, std::ostream& out, const ConsoleParams& params) {
  log_call(LogContract::ModuleMethod, "update_agent_settings", [&] {
    try {
      std::optional<Row> agent = read_agent_record(db);
      if (!has_agent_key(agent) || !agent->flag("IsActive")) throw not_registered_error();
      const std::string name = get_agent_name(params, agent);
      if (name != agent->text("AgentName").value_or("")) {
        update_agent_name(db, service, out, *agent, name);
        agent = db.get_current_agent();
        if (!agent) throw not_registered_error();
      } else {
        print_color_text(app_output("AGENT_NAME_NOT_CHANGED", name), ConsoleColor::NONE, out);
      }
      update_agent_utils_path(db, service, out, *agent, params);
    } catch (const std::exception& error) {
      // Wraps the inner message, so a refused rename reads as a failed settings update followed by
      // the failed name update.
      throw Error(app_output("FAILED_UPDATE_SETTINGS", error.what()));
    }
  });
}

}  // namespace dorvex
