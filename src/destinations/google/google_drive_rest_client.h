// GoogleDriveRestClient: the Drive API v3 over libcurl, on google_drive_host() of
// core/deployment.h (https://www.googleapis.com unless deployment.json replaces it), which serves
// both /drive/v3/ and /upload/drive/v3/.
//
// Authorisation: every request carries "Authorization: Bearer " + the token's current value,
// read again for each request (Token renews it near its expiry). A 401 reply is answered once per
// request by Token::renew_refused(); when the service has a newer token the request is sent again
// with it, otherwise the 401 is the call's error.
//
// Busy provider: a 429, 500, 502, 503 or 504 reply, or a 403 whose reason is rateLimitExceeded or
// userRateLimitExceeded, is sent again after the reply's Retry-After (at most 60 s) or else after
// 1, 2, 4, 8 s, up to 5 times; waits end at the current deadline (util/deadline.h).
//
// Requests go through one CurlExchange (destinations/curl_exchange.h): one kept connection, TLS
// peers verified, no redirects, time-outs and the current deadline. An upload session address
// must be on the API's host, so the token is never sent elsewhere.
//
// Secrets: the token never enters a log line or an error text, nor does a session address.
// Errors: HttpStatusError with GOOGLE_DRIVE_OPERATION_FAILED naming the operation, the file, the
// status, and the provider's reason and message; a failed exchange is Error with the same key and
// libcurl's reason.
#pragma once

#include <memory>
#include <string>

#include "destinations/curl_exchange.h"
#include "destinations/google/google_drive_client.h"
#include "util/clock.h"

namespace dorvex {

class Token;

class GoogleDriveRestClient : public GoogleDriveClient {
 public:
  // token must outlive the client. clock: the waits between tries (the real clock when null).
  explicit GoogleDriveRestClient(Token& token, Clock* clock = nullptr);
  ~GoogleDriveRestClient() override;
  GoogleDriveRestClient(const GoogleDriveRestClient&) = delete;
  GoogleDriveRestClient& operator=(const GoogleDriveRestClient&) = delete;

  DriveFilePage list_files(const std::string& query, const std::string& page_token) override;
  std::optional<DriveFile> get_file(const std::string& file_id) override;
  std::string create_folder(const std::string& name, const std::string& parent_id) override;
  void delete_file(const std::string& file_id) override;
  void download_file(const std::string& file_id, const std::string& local_path) override;
  std::string start_upload(const std::string& name, const std::string& parent_id, std::int64_t size) override;
  DriveUploadState put_piece(const std::string& session, std::int64_t offset, std::string_view data,
                             std::int64_t total) override;
  DriveUploadState query_upload(const std::string& session, std::int64_t total) override;

  // Listing pages of at most this many files (the API allows 1 to 1000).
  void set_page_size(int files) { page_size_ = files; }

 private:
  struct Call;
  struct Reply;
  Reply exchange(Call& call);
  Reply perform(Call& call);
  DriveUploadState upload_state(Call& call, Reply& reply);

  Token& token_;
  Clock& clock_;
  std::string host_;  // "scheme://host[:port]", no trailing "/"
  CurlExchange exchange_;
  int page_size_ = 1000;
};

}  // namespace dorvex
