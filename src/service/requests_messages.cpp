// RemoteServerRequest: the message exchange (QuickListener, Listener, Receiver, Sender).
#include <cmath>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/request_json.h"

namespace dorvex {

using namespace service_requests;

namespace {

// Exchanges messages with the service: checks for waiting ones, confirms the check, fetches, sends
// and cancels them. quick_listener_check, confirm_agent_messages and get_simple_receiver all carry
// this tag, the first and last in the query and the confirmation in its body. The helpers below
// turn the loosely typed RequestParameters into strict whole numbers before they are confirmed.
// The listening and receiving calls use kOnlyException, while sending and cancelling use kMethod
// and give their arguments to the log.
constexpr std::string_view kRequestTag = "test";

// A member of RequestParameters as the whole number of milliseconds the service expects back.
std::int64_t whole_milliseconds(const nlohmann::json& parameters, const char* name) {
  auto it = parameters.find(name);
  // A missing member and one of the wrong type, such as "5000" in quotes, end in the same error,
  // which names the member.
  if (it == parameters.end() || !it->is_number()) {
    throw Error(app_output("BAD_REQUEST_PARAMETERS", name));
  }
  // Numbers written with a fraction or exponent are accepted and rounded to the nearest whole:
  // 5000.0 gives 5000 and 1500.6 gives 1501.
  if (it->is_number_float()) {
    double value = it->get<double>();
    // The limit lies just below 2^53, up to which a double holds every whole number exactly, and
    // it keeps llround far from overflow. Infinity and NaN are refused as well.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15) throw Error(app_output("BAD_REQUEST_PARAMETERS", name));
    return static_cast<std::int64_t>(std::llround(value));
  }
  // Non-negative JSON integers may be stored as unsigned, and one above INT64_MAX would turn
  // negative in the conversion below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    throw Error(app_output("BAD_REQUEST_PARAMETERS", name));
  }
  return it->get<std::int64_t>();
}

// Null is passed through as null; anything else must be an object with both members. The result is
// built anew, so other members of the input are dropped.
OrderedJson request_parameters_body(const nlohmann::json& parameters) {
  if (parameters.is_null()) return nullptr;
  if (!parameters.is_object()) throw Error(app_output("BAD_REQUEST_PARAMETERS", "RequestParameters"));
  OrderedJson body = OrderedJson::object();
  body["CheckInterval"] = whole_milliseconds(parameters, "CheckInterval");
  body["CheckDuration"] = whole_milliseconds(parameters, "CheckDuration");
  return body;
}

}  // namespace

ReplyEnvelope RemoteServerRequest::quick_listener_check(std::string_view agent_key, std::string_view session_id) {
  return log_call(kOnlyException, "RemoteServerRequest.quick_listener_check", [&] {
    return get(names::QUICK_LISTENER, "Check3",
               {{"agentKey", std::string(agent_key)},
                {"requestTag", std::string(kRequestTag)},
                {"sessionId", std::string(session_id)}});
  });
}

// Parameters that cannot be converted throw while the body is being built, so no confirmation is
// posted. The creation date is passed on as JSON without being interpreted here.
ReplyEnvelope RemoteServerRequest::confirm_agent_messages(std::string_view agent_key, std::int64_t agent_id,
                                                          bool has_messages, const nlohmann::json& created_date_utc,
                                                          const nlohmann::json& request_parameters) {
  return log_call(kOnlyException, "RemoteServerRequest.confirm_agent_messages", [&] {
    OrderedJson body = OrderedJson::object();
    body["AgentId"] = agent_id;
    body["HasMessages"] = has_messages;
    body["RequestParameters"] = request_parameters_body(request_parameters);
    body["CreatedDateUtc"] = service_json::ordered(created_date_utc);
    body["RequestTag"] = std::string(kRequestTag);
    return post(names::LISTENER, "ConfirmCheck", {{"agentKey", std::string(agent_key)}}, text_of(body));
  });
}

// The agent key goes in the body here; the query holds only the request tag.
ReplyEnvelope RemoteServerRequest::get_simple_receiver(std::string_view agent_key) {
  return log_call(kOnlyException, "RemoteServerRequest.get_simple_receiver", [&] {
    OrderedJson body = OrderedJson::object();
    body["AgentKey"] = std::string(agent_key);
    body["IsToServer"] = true;
    return post(names::RECEIVER, "GetSimple", {{"requestTag", std::string(kRequestTag)}}, text_of(body));
  });
}

ReplyEnvelope RemoteServerRequest::get_message(std::string_view agent_key, std::int64_t message_id) {
  return log_call(kOnlyException, "RemoteServerRequest.get_message", [&] {
    return get(names::RECEIVER, "GetMessage",
               {{"agentKey", std::string(agent_key)}, {"messageId", std::to_string(message_id)}});
  });
}

// The agent key is sent twice, in the query and in the body. A message without an id or a receiver
// still has those members, as null. The message data is among the logged arguments.
ReplyEnvelope RemoteServerRequest::send_message(std::string_view agent_key, const OutgoingMessage& message,
                                                std::optional<std::int64_t> receiver_id) {
  return log_call(
      kMethod, "RemoteServerRequest.send_message",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["MessageId"] = service_json::or_null(message.message_id);
        body["MessageType"] = message.message_type;
        body["AgentKey"] = std::string(agent_key);
        body["ReceiverId"] = service_json::or_null(receiver_id);
        body["IsToServer"] = message.is_to_server;
        body["Data"] = message.data;
        body["IsResponseExpected"] = message.is_response_expected;
        body["CreatedDateUtc"] = nullptr;
        return post(names::SENDER, "SendMessage", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, message.message_id, message.message_type, message.data, receiver_id);
}

ReplyEnvelope RemoteServerRequest::send_messages(std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.send_messages",
      [&] { return post(names::SENDER, "SendMessages", {{"agentKey", std::string(agent_key)}}, std::nullopt); },
      Secret{agent_key});
}

// Works from the query alone, with no body, and always asks with cancelProcess set to the text
// "True".
ReplyEnvelope RemoteServerRequest::cancel_message(std::string_view agent_key, std::int64_t message_id) {
  return log_call(
      kMethod, "RemoteServerRequest.cancel_message",
      [&] {
        return post(names::SENDER, "CancelMessage",
                    {{"agentKey", std::string(agent_key)},
                     {"messageId", std::to_string(message_id)},
                     {"cancelProcess", "True"}},
                    std::nullopt);
      },
      Secret{agent_key}, message_id);
}

}  // namespace dorvex
