// CurlExchange: one kept libcurl easy handle on which a destination's REST client (Azure Blob,
// Google Drive) makes its requests one after another, so the connection is kept between them.
//
// Every request: http or https only, redirects never followed, no signals, connect time-out 60 s,
// no byte for 900 s ends the transfer, and the current deadline (util/deadline.h) ends it with
// TimeoutError. A body given for PUT is sent as an upload of its size, for POST and PATCH as the
// request's fields; HEAD asks for no body. A 2xx reply's body goes to download_fd when one is
// given, every other body into the reply's text (at most max_reply_bytes). "Expect:" is sent
// empty, so a body never waits for 100-continue.
//
// Failures: a failed exchange throws what the caller's failure(reason) makes, reason being
// libcurl's (or the failed write's) text; statuses are the caller's to judge. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace dorvex {

struct CurlRequest {
  std::string method;  // GET, HEAD, PUT, POST, PATCH, DELETE
  std::string url;
  std::vector<std::string> header_lines;  // "Name: value"
  std::optional<std::string_view> body;
  int download_fd = -1;
  // Each header line of the final reply (an interim reply's lines are not given).
  std::function<void(std::string_view line)> on_header;
};

struct CurlReply {
  long status = 0;
  std::string body;          // a body that did not go to download_fd
  std::int64_t written = 0;  // bytes written to download_fd
  std::int64_t content_length = -1;  // the reply's Content-Length, -1 when it has none
};

class CurlExchange {
 public:
  explicit CurlExchange(std::size_t max_reply_bytes = 16UL * 1024 * 1024);
  ~CurlExchange();
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;

  CurlReply perform(const CurlRequest& request, const std::function<Error(const std::string& reason)>& failure);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::size_t max_reply_bytes_;
};

// The value of a header line "Name: value" when its name is name (any letter case; name without
// the colon), without surrounding blanks and line end.
std::optional<std::string> header_value(std::string_view line, std::string_view name);

}  // namespace dorvex
