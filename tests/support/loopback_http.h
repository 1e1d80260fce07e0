// One plain HTTP/1.0 exchange with a test server on 127.0.0.1 (the service emulator, the cloud
// provider stand-ins' control interfaces): the request is sent whole, the reply read until the
// server closes, at most 60 s. Throws std::runtime_error when the exchange fails or the reply is
// not HTTP.
#pragma once

#include <string>
#include <string_view>

namespace dorvex::testing {

struct RawReply {
  int status = 0;
  std::string body;
};

// path with its query; a non-empty body goes with content_type.
RawReply loopback_http(int port, std::string_view method, std::string_view path, std::string_view body = {},
                       std::string_view content_type = "application/json");

}  // namespace dorvex::testing
