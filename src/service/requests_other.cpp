// RemoteServerRequest: client events, log uploads, DBMS monitoring and OAuth access tokens.
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/request_json.h"
#include "util/service_time.h"

namespace dorvex {

using namespace service_requests;

// Sends the service what does not belong to a job run: client and application events, log files in
// chunks, DBMS connection changes and token queries. Bodies are built inside the lambda given to
// the logging wrapper, and events are masked before they are logged. A log upload spans several
// calls: upload_file_chunk is called per chunk with a session id, and send_log_to_developers then
// refers to the upload by that id alone. trace_application_event is the exception in style: it
// needs no agent key, returns nothing and is noexcept.
ReplyEnvelope RemoteServerRequest::trace_client_event(std::string_view agent_key, const nlohmann::json& event) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_client_event",
      [&] {
        return post(names::CLIENT_TRACE, "TraceEvent", {{"agentKey", std::string(agent_key)}},
                    text_of(service_json::ordered(event)));
      },
      Secret{agent_key}, masked_json_text(event));
}

// An exception leaving a noexcept function ends the program, so this goes through
// log_call_without_raising and not log_call. The JSON conversion sits inside the lambda to be
// covered too, and the reply is dropped.
void RemoteServerRequest::trace_application_event(const nlohmann::json& event) noexcept {
  log_call_without_raising(
      LogContract::WithoutRaising, "RemoteServerRequest.trace_application_event",
      [&] { post(names::CLIENT_TRACE, "TraceApplicationEvent", {}, text_of(service_json::ordered(event))); },
      masked_json_text(event));
}

ReplyEnvelope RemoteServerRequest::upload_file_chunk(std::string_view agent_key, std::string_view session_id,
                                                     std::string_view file_name,
                                                     std::span<const unsigned char> chunk) {
  return log_call(
      kMethod, "RemoteServerRequest.upload_file_chunk",
      [&] {
        OrderedJson bytes = OrderedJson::array();
        // Each byte becomes a JSON number from 0 to 255, so the bytes 00 41 FF are sent as
        // [0,65,255]. This keeps binary content intact, since a JSON string has to be valid UTF-8.
        for (unsigned char byte : chunk) bytes.push_back(static_cast<int>(byte));
        OrderedJson body = OrderedJson::object();
        body["SessionId"] = std::string(session_id);
        body["FileName"] = std::string(file_name);
        // Moved and not copied, as the array holds one JSON value for every byte of the chunk.
        body["ChunkContent"] = std::move(bytes);
        return post(names::LOGGING, "UploadFileChunk", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, session_id, file_name, chunk.size());
}

// Names no files; the session id must be the one used for the chunks.
ReplyEnvelope RemoteServerRequest::send_log_to_developers(std::string_view agent_key, std::string_view session_id) {
  return log_call(
      kMethod, "RemoteServerRequest.send_log_to_developers",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["SessionId"] = std::string(session_id);
        return post(names::LOGGING, "SendLogToDevelopers", {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, session_id);
}

// Sends all changes as one array in the given order, [] if there are none. Only their number is
// logged, so server names and error texts stay out of the arguments.
ReplyEnvelope RemoteServerRequest::notify_about_dbms_connection(std::string_view agent_key,
                                                                const std::vector<ConnectionStateChange>& states) {
  return log_call(
      kMethod, "RemoteServerRequest.notify_about_dbms_connection",
      [&] {
        OrderedJson body = OrderedJson::array();
        for (const auto& state : states) {
          OrderedJson item = OrderedJson::object();
          item["StateActivityDbms"] = state.activity;
          item["ServerName"] = state.server_name;
          // Both times are local times in the record and are converted by the same function, so
          // the current and the previous change stay comparable.
          item["StateDate"] = service_time_stamp_of_local(state.state_date);
          item["TimePreviosStateChange"] = service_time_stamp_of_local(state.previous_date);
          item["ServerType"] = state.server_type;
          item["ErrorDetail"] = state.error;
          body.push_back(std::move(item));
        }
        return post(names::MONITORING_DATABASE, "NotifyAboutBadConnectionWithDbms",
                    {{"agentKey", std::string(agent_key)}}, text_of(body));
      },
      Secret{agent_key}, states.size());
}

ReplyEnvelope RemoteServerRequest::get_token_info(std::string_view agent_key, std::int64_t destination_id) {
  return log_call(
      kMethod, "RemoteServerRequest.get_token_info",
      [&] {
        return get(names::OAUTH2, "GetTokenInfo",
                   {{"agentKey", std::string(agent_key)}, {"destinationId", std::to_string(destination_id)}});
      },
      Secret{agent_key}, destination_id);
}

}  // namespace dorvex
