// Backblaze B2 endpoint discovery: the S3 endpoint of an account, asked from the B2 native API
// (b2_authorize_account on the Backblaze API host, core/deployment.h) with HTTP Basic
// authorisation of account id and application key. TLS certificates are verified against the
// system's CA store. Any failure (refused credentials, another status than 200, a reply without
// s3ApiUrl, no connection) throws Error "Failed to get S3 endpoint from Backblaze: " + reason;
// the application key is registered with the log's masking and never appears in the reason.
#pragma once

#include <string>

#include "service/http_transport.h"

namespace dorvex {

std::string get_s3_end_point(const std::string& account_id, const std::string& application_key,
                             HttpTransport& transport = default_http_transport());

}  // namespace dorvex
