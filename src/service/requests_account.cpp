// RemoteServerRequest: AccountContent.svc, registration and agent status.
#include <charconv>

#include "core/app_names.h"
#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/request_json.h"
#include "util/machine_info.h"

namespace dorvex {

using namespace service_requests;

namespace {

// Sent by register_agent only; update_agent leaves ApplicationType out of its body.
constexpr int kApplicationType = 2;

// One part of APP_VERSION ("1.11.4"), for a stored record that lacks its version.
std::int64_t app_version_part(int index) {
  std::string_view text = config::APP_VERSION;
  // Each pass drops one part and its dot, and from_chars then stops at the next dot. For "1.11.4"
  // and index 1, "1." is removed, "11.4" remains and the result is 11. A part that does not start
  // with a number gives 0. Index runs from 0 to 2.
  for (int i = 0; i < index; ++i) text.remove_prefix(text.find('.') + 1);
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::int64_t version_part(const Row& agent, std::string_view column, int index) {
  // The fallback applies to each column separately, and only when it yields no integer; a stored 0
  // is sent as 0. A record lacking just PatchVersion therefore keeps its own major and minor
  // numbers.
  return agent.integer(column).value_or(app_version_part(index));
}

OrderedJson settings_of(const nlohmann::json& utility_paths) {
  OrderedJson settings = OrderedJson::object();
  // Paths is present in every case: anything other than an object, null included, is sent as an
  // empty object.
  settings["Paths"] = utility_paths.is_object() ? service_json::ordered(utility_paths) : OrderedJson::object();
  return settings;
}

}  // namespace

// The secret key and agent name travel in the query and the rest in the JSON body. The arguments
// after the lambda are for the log entry, where Secret marks the key for masking; a new parameter
// that is sensitive needs the same wrapper.
ReplyEnvelope RemoteServerRequest::register_agent(std::string_view secret_key, std::string_view server_name,
                                                  const nlohmann::json& utility_paths, const AgentVersion& version,
                                                  std::string_view session_id) {
  return log_call(
      kMethod, "RemoteServerRequest.register_agent",
      [&] {
        // OrderedJson keeps insertion order, so the order of these assignments is the order of
        // members on the wire.
        OrderedJson body = OrderedJson::object();
        body["MajorVersion"] = version.major;
        body["MinorVersion"] = version.minor;
        body["PatchVersion"] = version.patch;
        body["ApplicationType"] = kApplicationType;
        body["Settings"] = settings_of(utility_paths);
        body["SystemInfo"] = get_user_machine_info_in_xml();
        body["SessionId"] = std::string(session_id);
        return post(names::ACCOUNT_CONTENT, "RegisterAgent",
                    {{"secretKey", std::string(secret_key)}, {"agentName", std::string(server_name)}}, text_of(body));
      },
      Secret{secret_key}, server_name, utility_paths, version.major, version.minor, version.patch, session_id);
}

ReplyEnvelope RemoteServerRequest::update_agent_name(std::string_view agent_key, std::int64_t agent_id,
                                                     std::string_view name) {
  return log_call(
      kMethod, "RemoteServerRequest.update_agent_name",
      [&] {
        OrderedJson body = OrderedJson::object();
        // The id goes into the body as text, not as a number: 42 is sent as "42".
        body["AgentId"] = std::to_string(agent_id);
        body["AgentName"] = std::string(name);
        return post(names::ACCOUNT_CONTENT, "UpdateAgentSettings", {{"agentKey", std::string(agent_key)}},
                    text_of(body));
      },
      Secret{agent_key}, agent_id, name);
}

ReplyEnvelope RemoteServerRequest::get_agent_status(std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.get_agent_status",
      [&] { return get(names::ACCOUNT_CONTENT, "Get", {{"agentKey", std::string(agent_key)}}); }, Secret{agent_key});
}

ReplyEnvelope RemoteServerRequest::get_agent_info(std::string_view secret_key, std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.get_agent_info",
      [&] {
        // Both keys are query parameters of this call, and both are wrapped in Secret for the log
        // below.
        return get(names::ACCOUNT_CONTENT, "GetEx",
                   {{"secretKey", std::string(secret_key)}, {"agentKey", std::string(agent_key)}});
      },
      Secret{secret_key}, Secret{agent_key});
}

ReplyEnvelope RemoteServerRequest::update_agent(const Row& agent, const nlohmann::json& utility_paths) {
  return log_call(
      kMethod, "RemoteServerRequest.update_agent",
      [&] {
        auto agent_key = agent.text("AgentKey");
        // A missing key and an empty one are treated alike: UnregisterAgent is thrown before the
        // body is built or anything is sent.
        if (!agent_key || agent_key->empty()) throw UnregisterAgent();
        OrderedJson body = OrderedJson::object();
        // The numbers 0, 1 and 2 pick the part of APP_VERSION that stands in when the stored
        // record has no value for that column.
        body["MajorVersion"] = version_part(agent, "MajorVersion", 0);
        body["MinorVersion"] = version_part(agent, "MinorVersion", 1);
        body["PatchVersion"] = version_part(agent, "PatchVersion", 2);
        body["Settings"] = settings_of(utility_paths);
        body["SystemInfo"] = get_user_machine_info_in_xml();
        // A record without a SessionId sends an explicit null rather than dropping the member,
        // unlike register_agent, which always sends a text.
        body["SessionId"] = service_json::or_null(agent.text("SessionId"));
        return post(names::ACCOUNT_CONTENT, "UpdateAgent", {{"agentKey", *agent_key}}, text_of(body));
      },
      agent, utility_paths);
}

ReplyEnvelope RemoteServerRequest::set_agent_activity(std::string_view agent_key, bool activate) {
  return log_call(
      kMethod, "RemoteServerRequest.set_agent_activity",
      [&] {
        // The flag is sent as the capitalised words True or False in the query. There is no
        // payload, so make_request posts an empty body.
        return post(names::ACCOUNT_CONTENT, "SetIsActive",
                    {{"agentKey", std::string(agent_key)}, {"isActive", activate ? "True" : "False"}}, std::nullopt);
      },
      Secret{agent_key}, activate);
}

ReplyEnvelope RemoteServerRequest::check_update_status(std::string_view agent_key, int mode) {
  return log_call(
      kMethod, "RemoteServerRequest.check_update_status",
      [&] {
        OrderedJson body = OrderedJson::object();
        // The mode is sent as a JSON number exactly as given, with no range check here, so the
        // caller must pass one of the UPDATE_APP_SOURCES values.
        body["Mode"] = mode;
        return post(names::ACCOUNT_CONTENT, "CheckUpdateStatus2", {{"agentKey", std::string(agent_key)}},
                    text_of(body));
      },
      Secret{agent_key}, mode);
}

ReplyEnvelope RemoteServerRequest::get_short(std::string_view agent_key, std::int64_t agent_id) {
  return log_call(
      kMethod, "RemoteServerRequest.get_short",
      [&] {
        // Query values are text, so the numeric id is converted first. As a GET, the request
        // carries no body.
        return get(names::ACCOUNT_CONTENT, "GetShort",
                   {{"agentKey", std::string(agent_key)}, {"agentId", std::to_string(agent_id)}});
      },
      Secret{agent_key}, agent_id);
}

}  // namespace dorvex
