// The HTTP seam of the service client: one request in, one reply out, or a classified failure.
//
// A transport never interprets a reply: any status comes back as an HttpReply. Failures are
// thrown in three kinds, because the request runner treats them differently:
//   - HttpTransportError with Kind::Connection: the exchange never produced a reply (refused,
//     reset, dropped without an answer, connect time-out, TLS handshake or name lookup failed);
//     worth another attempt;
//   - TimeoutError (core/errors.h): the current deadline (util/deadline.h) passed during the
//     exchange; the transfer was cut at that moment;
//   - HttpTransportError with Kind::Local: anything else (a malformed address, no data for the
//     read time-out, a reply too large to hold, a file that cannot be written); not retried.
// Connect time-out 60 s, read time-out 900 s (no byte for that long); TLS peers are verified
// against the system's CA store. Only http and https addresses are followed, redirects never.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace dorvex {

inline constexpr long HTTP_CONNECT_TIMEOUT_SECONDS = 60;
inline constexpr long HTTP_READ_TIMEOUT_SECONDS = 900;
// Largest reply body held in memory; the service's replies are far smaller.
inline constexpr std::size_t HTTP_MAX_REPLY_BYTES = 64u * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";            // "GET" or "POST"
  std::string url;
  std::optional<std::string> body;       // POST only; nullopt or "" sends an empty body
  std::vector<std::string> headers;      // "Name: value"
};

struct HttpReply {
  int status = 0;
  std::string body;
};

class HttpTransportError : public Error {
 public:
  enum class Kind { Connection, Local };
  HttpTransportError(Kind kind, const std::string& text) : Error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  virtual HttpReply send(const HttpRequest& request) = 0;

  // GET url and stream a reply of status below 400 into path (memory stays bounded whatever the
  // size). The file appears complete or not at all: the body goes to a temporary file beside it
  // that replaces path only after the whole body arrived. For a status of 400 or above nothing is
  // written and the reply carries the start of the body. Failures as for send().
  virtual HttpReply download_to_file(const std::string& url, const std::string& path) = 0;
};

// The process's libcurl transport.
HttpTransport& default_http_transport();

}  // namespace dorvex
