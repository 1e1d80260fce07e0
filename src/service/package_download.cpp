#include "service/package_download.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "log/log.h"
#include "service/http_transport.h"
#include "service/service_address.h"
#include "util/http_reply.h"

namespace dorvex {

ReplyEnvelope download_package_from_server(std::string_view file_name, std::string_view token) {
  return download_package_from_server(file_name, token, default_http_transport());
}

ReplyEnvelope download_package_from_server(std::string_view file_name, std::string_view token,
                                           HttpTransport& transport) {
  try {
    const std::string url = ServiceAddresses().package_download_url(file_name, token);
    log_data("Downloading the package from " + mask_url_secrets(url));
    HttpReply reply = transport.download_to_file(url, app_path(config::PACKAGE_FILE_NAME));
    is_correct_response(reply.status, reply.body);
    if (reply.status < 200 || reply.status >= 300) {
      throw Error(app_output("UNEXPECTED_HTTP_STATUS", reply.status));
    }
    return ReplyEnvelope::success(nullptr);
  } catch (const std::exception& e) {
    ReplyEnvelope failure;
    failure.error_message = app_output("FAILED_DOWNLOAD_PACKAGE", e.what());
    log_data(failure.error_message);
    return failure;
  }
}

}  // namespace dorvex
