// CurlExchange: one kept libcurl easy handle on which a destination's REST client (Azure Blob,
// Google Drive, Dropbox, OneDrive) makes its requests one after another, so the connection is kept
// between them.
//
// Every request: http or https only, redirects never followed, no signals, connect time-out 60 s,
// no byte for 900 s ends the transfer, and the current deadline (util/deadline.h) ends it with
// TimeoutError; a request's own timeout_ms ends it too, but as a failure. A body given for PUT is
// sent as an upload of its size (from memory, or body_size bytes of body_fd from offset 0), for
// POST and PATCH as the request's fields (none given: an empty body); HEAD asks for no body. A
// body is handed to the socket upload_buffer_bytes at a time. A 2xx reply's body goes to
// download_fd when one is given, every other body into the reply's text (at most
// max_reply_bytes). "Expect:" is sent empty, so a body never waits for 100-continue.
//
// Failures: a failed exchange throws what the caller's failure(reason) makes, reason being
// libcurl's (or the failed write's or read's) text; statuses are the caller's to judge. Not
// thread-safe.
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
  int body_fd = -1;  // a PUT's body_size bytes read from this file instead, from offset 0
  std::int64_t body_size = 0;
  int download_fd = -1;
  long upload_buffer_bytes = 1024L * 1024;  // 2 MiB is libcurl's largest
  long timeout_ms = 0;                      // this request's own limit; 0: only the deadline's
  // Each header line of the final reply (an interim reply's lines are not given), cut to
  // header_line_bytes.
  std::function<void(std::string_view line)> on_header;
  std::size_t header_line_bytes = 8192;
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

// The whole seconds of a "Retry-After: <seconds>" line: nullopt for another header, for an
// HTTP date or any other text than decimal digits, and for more than 9 digits.
std::optional<std::int64_t> retry_after_seconds(std::string_view line);

}  // namespace dorvex
