// One HTTP exchange with an S3 store, prepared on its own libcurl easy handle so that it can run
// alone (perform) or beside others in a multi handle (the part uploads of s3_multipart.h).
//
// The request is signed when the exchange is built (destinations/s3/sigv4.h); the headers sent
// are exactly those signed, plus "Expect:" (switched off) and curl's own Accept/User-Agent,
// which S3 does not sign. Paths go out exactly as encoded (no dot-segment squashing), redirects
// are never followed, only http and https are spoken, TLS verification stays on.
//
// Bodies: none, a text held in memory (XML of a few KiB), or a range of an open file read with
// pread as it is sent (memory stays flat whatever the size). Replies: status, ETag,
// Content-Length and x-amz-bucket-region, and the body: kept in memory up to a bound, or, for a
// download, written to an open file when the status is 2xx (an error reply is kept as text).
//
// finish() turns the outcome into the reply or an exception:
//   - S3TransportError: no complete reply (refused, reset, dropped mid-transfer, stalled for
//     S3_STALL_SECONDS); worth another attempt;
//   - TimeoutError: the current deadline (util/deadline.h) passed;
//   - S3StatusError (S3_REQUEST_FAILED): the store answered a status of 300 to 499; the text
//     names the operation, the target, the status and the store's error code and message;
//   - S3TransportError with the same text for a status of 500 or more (a store in trouble).
// Texts never hold the secret key (it only derives the signing key).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "destinations/s3/s3_addressing.h"
#include "destinations/s3/sigv4.h"

namespace dorvex {

// A connection that produces no byte for this long counts as dropped.
inline constexpr long S3_STALL_SECONDS = 120;
inline constexpr long S3_CONNECT_TIMEOUT_SECONDS = 60;

class S3TransportError : public Error {
 public:
  using Error::Error;
};

// The store answered with an error status.
class S3StatusError : public Error {
 public:
  S3StatusError(const std::string& text, long status, std::string bucket_region)
      : Error(text), status_(status), bucket_region_(std::move(bucket_region)) {}
  long status() const { return status_; }
  const std::string& bucket_region() const { return bucket_region_; }

 private:
  long status_;
  std::string bucket_region_;
};

struct S3FileRange {
  int fd = -1;
  off_t offset = 0;
  std::int64_t length = 0;
};

struct S3Request {
  std::string operation;  // for error texts: "upload", "list", ...
  std::string method;     // GET, PUT, POST, DELETE, HEAD
  S3Location location;
  S3Pairs query;
  S3Pairs headers;  // sent and signed
  std::optional<std::string> text_body;
  std::optional<S3FileRange> file_body;  // sent UNSIGNED-PAYLOAD: carry a Content-MD5 header
  int download_fd = -1;                  // a 2xx body goes here instead of memory
};

inline S3Request make_s3_request(std::string operation, std::string method) {
  S3Request request;
  request.operation = std::move(operation);
  request.method = std::move(method);
  return request;
}

struct S3Reply {
  long status = 0;
  std::string body;  // for downloads: only an error reply's body
  std::string etag;
  std::optional<std::int64_t> content_length;
  std::string bucket_region;  // x-amz-bucket-region, when the store names the bucket's region
};

class S3Exchange {
 public:
  // Signs and prepares; throws Error when libcurl cannot make a handle.
  S3Exchange(S3Request request, const S3Credentials& credentials, const std::string& region);
  ~S3Exchange();
  S3Exchange(const S3Exchange&) = delete;
  S3Exchange& operator=(const S3Exchange&) = delete;

  void* handle() const;  // the CURL* to add to a multi handle
  // Runs the exchange alone and finishes it.
  S3Reply perform();
  // The outcome of a transfer that ended with code (see the header comment).
  S3Reply finish(int code);
  const S3Request& request() const { return request_; }

 private:
  struct State;
  S3Request request_;
  std::unique_ptr<State> state_;
};

// The store's error code and message from an S3 error document ("" when the text is not one).
std::string s3_error_summary(const std::string& body);

}  // namespace dorvex
