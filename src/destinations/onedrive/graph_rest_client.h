// GraphRestClient: the OneDrive drive operations over the Microsoft Graph REST API version 1.0
// (plain HTTP calls with JSON bodies) through libcurl, on microsoft_graph_host() of
// core/deployment.h followed by "/v1.0".
//
// Authorisation: every Graph call reads the token's current value (so a long upload renews it as
// it nears its expiry) and sends "Authorization: Bearer ..."; a 401 is answered once per call by
// Token::renew_refused() and the call repeated with the newer token. The pre-authenticated URLs
// (upload sessions, content downloads) are sent no Authorization header, as Graph asks, and are
// registered with the log's masking: tokens and such URLs never appear in logs or error texts.
// Throttling: a 429 or 503 is waited out as its Retry-After says (at most
// GRAPH_MAX_RETRY_AFTER_SECONDS a time, GRAPH_THROTTLE_RETRIES times a call, never past the
// current deadline) and the call repeated.
//
// One CurlExchange (destinations/curl_exchange.h) per client, so connections are kept from request to request. Redirects are
// never followed by libcurl: a content download's 302 is read and its Location fetched without
// the token. A listing's next page is only fetched from the Graph host itself. Each attempt ends
// at the nearer of its own time-out and the current deadline (util/deadline.h), with TimeoutError.
//
// Errors: a refused call is HttpStatusError with ONEDRIVE_OPERATION_FAILED naming the operation,
// the item path or name, the status and Graph's error code and message; a failed exchange is
// Error with the same key and libcurl's reason; an upload session reply without uploadUrl is
// FAILED_URL.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "destinations/curl_exchange.h"
#include "destinations/onedrive/graph_drive_client.h"

namespace dorvex {

class Token;

inline constexpr int GRAPH_THROTTLE_RETRIES = 5;
inline constexpr int GRAPH_MAX_RETRY_AFTER_SECONDS = 120;

class GraphRestClient : public GraphDriveClient {
 public:
  // token must outlive the client.
  explicit GraphRestClient(Token& token);
  ~GraphRestClient() override;
  GraphRestClient(const GraphRestClient&) = delete;
  GraphRestClient& operator=(const GraphRestClient&) = delete;

  std::optional<GraphItem> get_item(const std::string& path) override;
  GraphItem create_folder(const std::string& parent_id, const std::string& name) override;
  std::vector<GraphItem> list_children(const std::string& path) override;
  std::string create_upload_session(const std::string& parent_id, const std::string& name,
                                    std::int64_t size) override;
  std::optional<GraphItem> upload_piece(const std::string& upload_url, std::string_view data, std::int64_t first,
                                        std::int64_t total) override;
  void cancel_upload_session(const std::string& upload_url) override;
  GraphItem upload_small_file(const std::string& parent_id, const std::string& name, int fd,
                              std::int64_t size) override;
  void delete_item(const std::string& parent_id, const std::string& name) override;
  void download_item(const std::string& item_id, const std::string& local_path) override;

  // "https://graph.microsoft.com/v1.0" or the deployment's replacement.
  const std::string& base() const { return base_; }

 private:
  struct Call;
  struct Reply;
  Reply perform(Call& call);
  Reply exchange(Call& call);
  [[noreturn]] void fail(const Call& call, const Reply& reply) const;

  Token& token_;
  std::string base_;
  CurlExchange exchange_;
};

}  // namespace dorvex
