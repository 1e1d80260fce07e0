// A service transport that counts one client's requests and passes them on to the real transport:
// proves which client a piece of code talked to the service through. Header only (it needs the
// service library, which the test support library does not link).
#pragma once

#include <string>

#include "service/http_transport.h"

namespace dorvex::testing {

class CountingTransport : public HttpTransport {
 public:
  HttpReply send(const HttpRequest& request) override {
    ++sent;
    return default_http_transport().send(request);
  }
  HttpReply download_to_file(const std::string& url, const std::string& path) override {
    return default_http_transport().download_to_file(url, path);
  }
  int sent = 0;
};

}  // namespace dorvex::testing
