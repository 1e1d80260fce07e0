/*
 * Carries a server through its life with the service: first registration, re-activation, move to
 * another account, renaming and removal. The local agent row and the service's answer about its
 * key decide which path a registration takes. Changes are asked of the service first and written
 * locally only after it agrees, so a refusal throws while the binding is still intact. The one
 * exception is deactivating the old agent after a move, where a refusal is merely printed. The
 * free functions hold the shared steps, and the class combines them for the register command.
 */
#include "console/app_registration.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <ostream>

#include "config/util_paths.h"
#include "console/registered_agent.h"
#include "console/reply_data.h"
#include "console/agent_version.h"
#include "core/app_output.h"
#include "core/app_names.h"
#include "core/console_color.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/trace_event.h"
#include "store/local_db.h"
#include "util/console_output.h"
#include "util/names.h"
#include "util/strings.h"

namespace dorvex {

namespace {

constexpr LogContract kModule = LogContract::ModuleMethod;

using reply_data::member;

// When the reply yields no interval, the stored one is left as it is.
void store_down_alert_interval(LocalDB& db, const nlohmann::json& data) {
  if (auto seconds = reply_data::check_timeout(data)) db.update_down_alert_interval(*seconds);
}

// The whole text must be a number. For "3b" parsing stops at the b, and the end check rejects it;
// an empty part fails as well.
std::int64_t version_number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw Error(std::string(app_output("FAILED_GET_APP_VERSION")));
  }
  return value;
}

nlohmann::json version_json(const AgentVersion& version) {
  return {{"major_version", version.major}, {"minor_version", version.minor}, {"patch_version", version.patch}};
}

nlohmann::json paths_json(const UtilsPath& paths) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : paths) object[key] = value;
  return object;
}

void print_registered(std::ostream& out, std::string_view name, std::string_view account) {
  print_color_text(app_output("AGENT_REGISTERED", name, account), ConsoleColor::NONE, out);
}

}  // namespace

// Falls back part by part: a record holding major 2 and minor 1 but no patch gets this program's
// patch number. A record without a key is ignored entirely.
AgentVersion agent_version_of(const std::optional<Row>& agent) {
  VersionRecord record = parse_version_record(config::APP_VERSION);
  if (has_agent_key(agent)) {
    auto part = [&](const char* column, const std::string& fallback) {
      return agent->text(column).value_or(fallback);
    };
    record = {part("MajorVersion", record.major_version), part("MinorVersion", record.minor_version),
              part("PatchVersion", record.patch_version)};
  }
  return {version_number(record.major_version), version_number(record.minor_version),
          version_number(record.patch_version)};
}

nlohmann::json register_new_agent_on_the_dorvex_server(RemoteServerRequest& service, std::string_view secret_key,
                                                       std::string_view name, const nlohmann::json& utility_paths,
                                                       const AgentVersion& version, std::string_view session_id) {
  // The key is wrapped in Secret for the log call while the other arguments are passed bare; keep
  // the wrapper when changing this list.
  return log_call(
      kModule, "register_new_agent_on_the_dorvex_server",
      [&] {
        ReplyEnvelope reply = service.register_agent(secret_key, name, utility_paths, version, session_id);
        if (!reply.is_success) throw Error(app_output("FAILED_REGISTER_AGENT", reply.error_message));
        // A success without a key is treated as a failure. Callers store this data, and a row
        // without a key would later count as not registered.
        if (!reply.data().is_object() || is_empty(text_or_integer(reply.data(), "AgentKey"))) {
          throw Error(app_output("FAILED_REGISTER_AGENT", "the service's reply carries no agent key"));
        }
        return reply.data();
      },
      Secret{secret_key}, name, utility_paths, session_id);
}

nlohmann::json register_app(LocalDB& db, RemoteServerRequest& service, std::string_view secret_key,
                            std::string_view name) {
  return log_call(
      kModule, "register_app",
      [&] {
        const nlohmann::json paths = paths_json(cross_params_and_default_util_path({}));
        // The same id is sent to the service and stored in the new row, so both sides hold one
        // session.
        const std::string session_id = get_uuid();
        const AgentVersion version = agent_version_of(std::nullopt);
        // Throws on refusal, before the row is added, so a failed first registration leaves no
        // agent behind.
        nlohmann::json data =
            register_new_agent_on_the_dorvex_server(service, secret_key, name, paths, version, session_id);
        db.add_new_agent(data, paths, version_json(version), session_id);
        // After the row exists: an update of a table without a row would lose the interval.
        store_down_alert_interval(db, data);
        get_instanse().trace_register_app();
        return data;
      },
      Secret{secret_key}, name);
}

void unregister_app(LocalDB& db, RemoteServerRequest& service) {
  log_call(kModule, "unregister_app", [&] {
    try {
      std::optional<Row> agent = read_agent_record(db);
      // Only the key is required here, not the active flag, so an inactive server can be
      // unregistered too.
      if (!has_agent_key(agent)) throw not_registered_error();
      const std::string agent_key = *agent->text("AgentKey");
      ReplyEnvelope reply = service.set_agent_activity(agent_key, false);
      // Thrown with the bare service message, because the catch below adds the text about
      // unregistering.
      if (!reply.is_success) throw Error(reply.error_message);
      // Reached only once the service has agreed. Wiping first would lose the key needed to repeat
      // a refused request.
      db.update_agent_activity(agent_key, false);
      db.remove_all_database_data();
    } catch (const std::exception& error) {
      throw Error(app_output("FAILED_UNREGISTER_AGENT", error.what()));
    }
  });
}

// Needs only the key and id from the row, so a row read before other columns changed still serves.
// The store is written after the service accepts; a refusal throws with the old name still in
// place.
void update_agent_name(LocalDB& db, RemoteServerRequest& service, std::ostream& out, const Row& agent,
                       std::string_view name) {
  log_call(
      kModule, "update_agent_name",
      [&] {
        const std::string agent_key = agent.text("AgentKey").value_or("");
        ReplyEnvelope reply = service.update_agent_name(agent_key, stored_id(agent, "AgentId"), name);
        if (!reply.is_success) throw Error(app_output("FAILED_UPDATE_AGENT_NAME", reply.error_message));
        db.update_agent_name(agent_key, name);
        print_color_text(app_output("AGENT_NAME_SET", name), ConsoleColor::NONE, out);
      },
      name);
}

void AgentRegistration::register_agent(const ConsoleParams& params) {
  log_call(LogContract::Method, "AgentRegistration.register_agent", [&] {
    const std::string secret_key = param_value(params, "key").value_or("");
    // Must run first: on a new installation the tables read by the next line do not exist yet.
    db_.create_db_tables_and_update_db_version();
    const std::optional<Row> agent = db_.get_current_agent();
    const std::string name = get_agent_name(params, agent);

    if (!agent) {
      create_new_agent(secret_key, name);
      return;
    }
    // A row without a key cannot be looked up at the service, so it goes straight to a new
    // registration that reuses the row.
    if (!has_agent_key(agent)) {
      connect_agent_to_new_remote_account(agent, secret_key, name);
      return;
    }
    ReplyEnvelope info = service_.get_agent_info(secret_key, *agent->text("AgentKey"));
    // A lost connection says nothing about the account; moving the server on it would delete
    // every local job of a server that may well belong to this account.
    if (!info.is_success && info.is_connection_error) throw Error(info.error_message);
    // A refusal that is not a connection error, or a success whose data is not an object, means
    // the account does not know this agent, and the server is moved.
    if (info.is_success && info.data().is_object()) {
      activate_agent(*agent, info.data(), name);
    } else {
      connect_agent_to_new_remote_account(agent, secret_key, name);
    }
  });
}

void AgentRegistration::create_new_agent(std::string_view secret_key, const std::string& name) {
  register_app(db_, service_, secret_key, name);
  // Read back from the store so that the printed name is the one recorded, which can differ from
  // the name asked for; the latter is only the fallback.
  const std::optional<Row> agent = db_.get_current_agent();
  print_registered(out_, agent ? agent->text("AgentName").value_or(name) : name,
                   agent ? agent->text("AccountName").value_or("") : "");
}

// The caller must have checked that the row has a key, since it is dereferenced here without a
// test. The data is the service's view of the agent, and its active flag, not the local one,
// decides whether activation is needed.
void AgentRegistration::activate_agent(const Row& agent, const nlohmann::json& data, const std::string& name) {
  const std::string agent_key = *agent.text("AgentKey");
  const std::string account = text_or_integer(data, "AccountName").value_or("");
  const std::string service_name = text_or_integer(data, "AgentName").value_or("");
  // Done before the active check, so a server that is already registered still gets the current
  // interval although the command then ends with an error.
  store_down_alert_interval(db_, data);
  // A missing or unreadable flag counts as inactive and leads to an activation request.
  if (flag_or_true_word(data, "IsActive").value_or(false)) {
    throw ConsoleCommandError(app_output("AGENT_ALREADY_REGISTERED", account, service_name, command_prefix()), 101);
  }
  ReplyEnvelope reply = service_.set_agent_activity(agent_key, true);
  if (!reply.is_success) throw ConsoleCommandError(app_output("FAILED_REREGISTER_AGENT", reply.error_message), 102);
  db_.update_agent_activity(agent_key, true);
  print_registered(out_, name, account);
  // The service's name wins over the local or typed one: with "db1" here and "db2" there, the
  // server is first reported as db1 and then set to db2.
  if (!service_name.empty() && name != service_name) {
    update_agent_name(db_, service_, out_, *db_.get_current_agent(), service_name);
  }
}

void AgentRegistration::connect_agent_to_new_remote_account(const std::optional<Row>& agent,
                                                             std::string_view secret_key, const std::string& name) {
  // The stored paths, not the defaults, are sent, so tool locations set earlier carry over to the
  // new account.
  const UtilsPath stored_paths = utils_path_from_json(agent ? agent->text("UtilsPath").value_or("") : "");
  const std::string session_id = get_uuid();
  // Registered first: a refused key must leave the server bound to its old account.
  nlohmann::json data = register_new_agent_on_the_dorvex_server(service_, secret_key, name, paths_json(stored_paths),
                                                                agent_version_of(agent), session_id);

  // Runs only after the new registration has succeeded, because the deleted jobs, destinations and
  // connections cannot be restored from here.
  db_.delete_all_client_records();
  // Rewrites the existing row instead of adding one. The utility paths are not among the values
  // passed.
  db_.update_agent(text_or_integer(data, "AgentKey"), text_or_integer(data, "AgentId"), text_or_integer(data, "AgentName"),
                   text_or_integer(data, "AccountName"), flag_or_true_word(data, "IsActive").value_or(false),
                   text_or_integer(member(data, "Profile"), "WorkingDir"), session_id);
  store_down_alert_interval(db_, data);
  print_registered(out_, text_or_integer(data, "AgentName").value_or(name),
                   text_or_integer(data, "AccountName").value_or(""));

  if (has_agent_key(agent)) {
    // The agent argument was read before the row was rewritten, so it still holds the old key.
    // Reading the row again here would deactivate the new agent instead.
    ReplyEnvelope reply = service_.set_agent_activity(*agent->text("AgentKey"), false);
    if (!reply.is_success) {
      // The server now belongs to the new account; the old account merely keeps showing it.
      print_color_text(app_output("FAILED_SET_AGENT_ACTIVITY", reply.error_message), ConsoleColor::RED, out_);
    }
  }
}

}  // namespace dorvex
