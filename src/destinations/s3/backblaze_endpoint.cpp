#include "destinations/s3/backblaze_endpoint.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "log/log.h"
#include "util/base64.h"
#include "util/strings.h"

namespace dorvex {

namespace {

std::string discover(const std::string& account_id, const std::string& application_key, HttpTransport& transport) {
  HttpRequest request;
  request.url = backblaze_api_host() + "/b2api/v2/b2_authorize_account";
  request.headers = {"Authorization: Basic " + base64_encode(account_id + ":" + application_key)};
  const HttpReply reply = transport.send(request);
  if (reply.status != 200) {
    throw Error("HTTP " + std::to_string(reply.status) + " " + utf8_prefix(reply.body, 200));
  }
  const auto document = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  auto url = text_value(document, "s3ApiUrl");
  if (!url || url->empty()) throw Error("the reply has no s3ApiUrl: " + utf8_prefix(reply.body, 200));
  return *url;
}

}  // namespace

std::string get_s3_end_point(const std::string& account_id, const std::string& application_key,
                             HttpTransport& transport) {
  if (!application_key.empty()) register_secret(application_key);
  try {
    return discover(account_id, application_key, transport);
  } catch (const std::exception& error) {
    throw Error(app_output("BACKBLAZE_ENDPOINT_FAILED", error.what()));
  }
}

}  // namespace dorvex
