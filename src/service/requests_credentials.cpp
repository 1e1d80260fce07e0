// RemoteServerRequest: ClientContent.svc, the service's records of DBMS connections.
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/request_json.h"

namespace dorvex {

using namespace service_requests;

// Creates or updates a connection record and deletes one, each with a single POST under the
// caller's agent key, which is logged only as a Secret. Saving carries its values in a JSON body,
// while deleting puts everything in the query.
ReplyEnvelope RemoteServerRequest::save_job_credentials(std::string_view agent_key, std::int64_t server_type,
                                                        std::string_view name, std::int64_t version,
                                                        std::optional<std::int64_t> credential_id) {
  return log_call(
      kMethod, "RemoteServerRequest.save_job_credentials",
      [&] {
        OrderedJson body = OrderedJson::object();
        // Without a credential id the member is still present, as null.
        body["JobCredentialsId"] = service_json::or_null(credential_id);
        body["Name"] = std::string(name);
        body["Version"] = version;
        // No job ids are passed to this method, so the list is sent as null.
        body["JobIds"] = nullptr;
        body["ServerType"] = server_type;
        return post(service_names::CLIENT_CONTENT, "SaveJobCredentials", {{"agentKey", std::string(agent_key)}},
                    text_of(body));
      },
      Secret{agent_key}, server_type, name, version, credential_id);
}

ReplyEnvelope RemoteServerRequest::delete_job_credentials(std::string_view agent_key, std::int64_t credential_id) {
  return log_call(
      kMethod, "RemoteServerRequest.delete_job_credentials",
      [&] {
        // The credential id travels as connectionId in the query; std::nullopt means that there is
        // no body.
        return post(service_names::CLIENT_CONTENT, "DeleteJobCredentials",
                    {{"agentKey", std::string(agent_key)}, {"connectionId", std::to_string(credential_id)}},
                    std::nullopt);
      },
      Secret{agent_key}, credential_id);
}

}  // namespace dorvex
