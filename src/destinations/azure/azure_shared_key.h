// Shared Key authorisation of Azure Blob storage requests: an HMAC-SHA256, under the account's
// key, of a canonical form of the request (its verb, its standard headers, its "x-ms-" headers
// and its resource), sent as "Authorization: SharedKey <account>:<Base64 signature>".
//
// The canonical form follows the service's rules for versions from 2015-02-21 on: the standard
// headers in their fixed order, a Content-Length of 0 as an empty line; the "x-ms-" headers with
// lower-cased names, sorted, "name:value" each on a line; then "/<account><path>" with the path
// exactly as sent (percent-encoded), followed by one line per query parameter, its name
// lower-cased, "name:value" with the decoded value, sorted by name.
//
// Pure functions: no clock, no network. The key is the decoded key bytes; it never leaves here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dorvex {

struct SharedKeyRequest {
  std::string method;  // "GET", "PUT", ...
  // Every header sent that takes part in the signature ("Content-Length", "Content-MD5",
  // "Content-Type", "x-ms-date", "x-ms-version", ...); names in any letter case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string encoded_path;  // "/container/blob%20name", as it appears in the URL
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values
};

// The text that is signed.
std::string shared_key_string_to_sign(const std::string& account, const SharedKeyRequest& request);

// The Authorization header's value.
std::string shared_key_authorization(const std::string& account, const std::string& key_bytes,
                                     const SharedKeyRequest& request);

}  // namespace dorvex
