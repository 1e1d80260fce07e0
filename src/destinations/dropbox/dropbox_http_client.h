// DropboxHttpClient: Dropbox's HTTP API v2 over libcurl. RPC routes (listing, deletion) go to the
// API host with a JSON body; upload and download routes go to the content host with their
// arguments in the "Dropbox-API-Arg" header. Both hosts are https://api.dropboxapi.com and
// https://content.dropboxapi.com unless deployment.json replaces them (core/deployment.h).
//
// The argument header holds JSON with every character outside printable ASCII escaped as \uXXXX,
// as HTTP headers must be; names with spaces, quotes, '#', '%' or any letters therefore travel as
// they are. A name that is not UTF-8 text is refused before anything is sent.
//
// One easy handle per client, so connections are kept from request to request. TLS peers are
// verified against the system's CA store; redirects are never followed. Connect time-out 60 s; a
// request that sends or asks for one piece ends after 900 s, a download when no byte came for
// 900 s; every request ends at the current deadline (util/deadline.h) with TimeoutError.
//
// Repeats, each for the one request at hand (a refused request changed nothing at Dropbox):
// - 401 expired_access_token or invalid_access_token: the renewal callback is asked once for a
//   newer token; with one, the request is sent again with it, and it serves from then on.
// - 429, or 503 with Retry-After: waits the Retry-After seconds (else the body's retry_after,
//   else 1 s), at most 60 s per wait and never past the deadline, and sends again, up to 5 times.
//
// Secrets: the access token only ever enters the Authorization header; error texts pass through
// the log's masking (log/log.h), so a token never appears in them.
//
// Errors: a reply the route does not expect is HttpStatusError with DROPBOX_OPERATION_FAILED naming
// the operation, the path, the status and Dropbox's error summary (or the first line of its text);
// a failed exchange is Error with the same key and libcurl's reason.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "destinations/curl_exchange.h"
#include "destinations/dropbox/dropbox_client.h"

namespace dorvex {

// Longest wait for one Retry-After, and most repeats of one request while Dropbox is busy.
inline constexpr std::chrono::seconds DROPBOX_MAX_RETRY_WAIT{60};
inline constexpr int DROPBOX_BUSY_REPEATS = 5;

class DropboxHttpClient : public DropboxClient {
 public:
  // Asked for a newer token after Dropbox refused the current one; nothing when there is none.
  using Renewal = std::function<std::optional<std::string>()>;

  explicit DropboxHttpClient(std::string access_token, Renewal renew = {});
  ~DropboxHttpClient() override;
  DropboxHttpClient(const DropboxHttpClient&) = delete;
  DropboxHttpClient& operator=(const DropboxHttpClient&) = delete;

  void set_access_token(const std::string& token) override;
  DropboxEntry upload(const std::string& path, std::string_view data) override;
  std::string upload_session_start(std::string_view data) override;
  void upload_session_append(const std::string& session_id, std::int64_t offset, std::string_view data) override;
  DropboxEntry upload_session_finish(const std::string& session_id, std::int64_t offset, std::string_view data,
                                     const std::string& path) override;
  std::optional<DropboxListing> list_folder(const std::string& path) override;
  DropboxListing list_folder_continue(const std::string& cursor) override;
  // DestinationFileDoesNotExist when Dropbox has nothing at path.
  void delete_path(const std::string& path) override;
  void download(const std::string& path, const std::string& local_path) override;

  // One request and its reply (defined beside the code).
  struct Call;
  struct Reply;

 private:
  Reply exchange(Call& call);
  Reply perform(Call& call);
  [[noreturn]] void fail(const Call& call, long status, const std::string& body) const;

  std::string token_;
  Renewal renew_;
  CurlExchange exchange_;
};

}  // namespace dorvex
