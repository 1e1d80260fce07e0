// Handlers of agent and account messages, and the down-alert interval that the daemon's
// "user-plan" loop refreshes every four hours.
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "listener/message_params.h"
#include "listener/server_message.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "util/names.h"

namespace dorvex {

namespace {

using nlohmann::json;

// The registered agent's key, or UNREGISTERED_COMP.
std::string registered_agent_key(const std::optional<Row>& agent) {
  auto key = agent ? agent->text("AgentKey") : std::nullopt;
  if (!key || key->empty()) throw Error(std::string(app_output("UNREGISTERED_COMP")));
  return *key;
}

std::int64_t stored_agent_id(const Row& agent) {
  auto id = agent.integer("AgentId");
  if (!id) throw Error(app_output("INVALID_AGENT_ID", agent.text("AgentId").value_or("")));
  return *id;
}

// A member of a member, or null.
const json& nested(const json& value, std::string_view outer, std::string_view inner) {
  static const json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(outer);
  if (it == value.end() || !it->is_object()) return null_value;
  auto in = it->find(inner);
  return in == it->end() ? null_value : *in;
}

}  // namespace

// --- Down-alert interval -------------------------------------------------------------------

void ServerMessage::update_down_alert_interval() {
  log_call(LogContract::Method, "ServerMessage.update_down_alert_interval", [&] {
    std::optional<Row> agent = db_.get_current_agent();
    auto key = agent ? agent->text("AgentKey") : std::nullopt;
    if (!key || key->empty()) return;
    db_.update_down_alert_interval(get_user_plan_interval(*key));
  });
}

std::int64_t ServerMessage::get_user_plan_interval(std::string_view agent_key) {
  return log_call(
      LogContract::Method, "ServerMessage.get_user_plan_interval",
      [&] {
        ReplyEnvelope reply = service_.get_agent_status(agent_key);
        if (!reply.is_success) throw Error(app_output("FAILED_UPDATE_DOWN_ALERT_INTERVAL", reply.error_message));
        // The plan sits in the agent's profile.
        const json& data = reply.data();
        json plan = nested(data, "Profile", "Plan");
        const std::optional<std::int64_t> check_timeout = integer_value(plan, "CheckTimeout");
        if (!check_timeout || *check_timeout < 0) {
          const json given = plan.is_object() ? plan.value("CheckTimeout", json()) : json();
          throw Error(app_output("FAILED_UPDATE_DOWN_ALERT_INTERVAL", app_output("NO_CHECK_TIMEOUT", json_text(given))));
        }
        return *check_timeout;
      },
      Secret{agent_key});
}

// --- Handlers ------------------------------------------------------------------------------

void ServerMessage::update_agent_configuration(const json& params) {
  std::optional<Row> agent = db_.get_current_agent();
  const std::string key = registered_agent_key(agent);

  ReplyEnvelope short_info = service_.get_short(key, stored_agent_id(*agent));
  if (!short_info.is_success) throw Error(app_output("FAILED_CHECK_IF_SERVER_DELETED", short_info.error_message));
  if (strict_true(short_info.data(), "IsDeleted")) {
    db_.remove_all_database_data();
    db_.set_agent_deleted();
  } else {
    ReplyEnvelope status = service_.get_agent_status(key);
    if (!status.is_success) throw Error(status.error_message);
    const json& data = status.data();
    if (!data.is_object()) throw Error(app_output("BAD_AGENT_STATUS", json_text(data)));
    std::string session_id = agent->text("SessionId").value_or("");
    if (session_id.empty()) session_id = get_guid();
    // A member the reply does not carry keeps its stored value: a partial reply must not wipe
    // the agent's id or working folder.
    const bool is_active = boolean_or_number(data, "IsActive").value_or(agent->flag("IsActive"));
    auto agent_id = text_or_number(data, "AgentId");
    if (!agent_id) agent_id = agent->text("AgentId");
    auto agent_name = text_or_number(data, "AgentName");
    if (!agent_name) agent_name = agent->text("AgentName");
    auto account_name = text_or_number(data, "AccountName");
    if (!account_name) account_name = agent->text("AccountName");
    auto working_dir = text_or_number(data.value("Profile", json()), "WorkingDir");
    if (!working_dir) working_dir = agent->text("WorkingDir");
    auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    db_.update_agent(key, view(agent_id), view(agent_name), view(account_name), is_active, view(working_dir),
                     session_id);
    reset_working_dir_(db_.get_working_dir());
  }
  mark_message_as_read(params, success_answer());
}

void ServerMessage::edit_server_name(const json& params) {
  const std::string name = required_text_param(params, "Name");
  std::optional<Row> agent = db_.get_current_agent();
  if (!agent) return;  // nobody to rename, and nobody to answer as
  const std::string key = agent->text("AgentKey").value_or("");
  const std::optional<std::string> old_name = agent->text("AgentName");
  const std::int64_t agent_id = stored_agent_id(*agent);

  db_.update_agent_name(key, name);
  ReplyEnvelope reply;
  try {
    reply = service_.update_agent_name(key, agent_id, name);
  } catch (...) {
    // The service never heard of the new name: keep the one it knows.
    db_.update_agent_name(key, old_name.value_or(""));
    throw;
  }
  if (!reply.is_success) {
    db_.update_agent_name(key, old_name.value_or(""));
    mark_message_as_read(params, json{{"IsSuccess", false}, {"Message", ""}, {"Error", nullptr}});
    return;
  }
  mark_message_as_read(params, success_answer());
}

void ServerMessage::change_account_plan(const json& params) {
  update_down_alert_interval();
  mark_message_as_read(params, success_answer());
}

void ServerMessage::check_server_down_alert(const json& params) {
  if (required_flag_param(params, "IsActive")) {
    update_down_alert_interval();
  } else {
    db_.update_down_alert_interval(0);
  }
  mark_message_as_read(params, success_answer());
}

void ServerMessage::update_user_profile(const json& params) { mark_message_as_read(params, success_answer()); }

void ServerMessage::delete_server(const json& params) {
  const std::string ignored(app_output("MESSAGE_IGNORED"));
  mark_message_as_read(params, json{{"IsSuccess", true}, {"Message", ignored}, {"Error", nullptr}});
}

}  // namespace dorvex
