// AzureRestClient: the Azure Blob REST API over libcurl, authorised with Shared Key
// (azure_shared_key.h) under the account's key, x-ms-version 2021-08-06.
//
// The account's endpoint is https://<account>.blob.core.windows.net/ unless deployment.json
// replaces it (core/deployment.h azure_blob_endpoint: an emulator's "http://host:port/<account>/"
// or a sovereign cloud). One easy handle per client, so the connection is kept from request to
// request. TLS peers are verified against the system's CA store; redirects are never followed.
// Connect time-out 60 s, no byte for 900 s ends a transfer, and every request ends at the current
// deadline (util/deadline.h) with TimeoutError.
//
// Secrets: the account key is registered with the log's masking and only ever enters the
// signature; it is never part of a URL, a log line or an error text.
//
// Errors: a reply the operation does not expect is HttpStatusError with AZURE_OPERATION_FAILED
// naming the account, the operation, the container or blob, the status, the service's error code
// and the first line of its message; a failed exchange is Error with the same key and libcurl's
// reason.
#pragma once

#include <memory>
#include <string>

#include "destinations/azure/azure_blob_client.h"

namespace dorvex {

struct StorageCurlHandle;

struct AzureAccount {
  std::string account_name;
  std::string account_key;  // Base64, as the destination settings hold it
  std::string container_name;
};

// The account's blob endpoint, ending in "/".
std::string azure_account_endpoint(const std::string& account_name);

// The blob name for a URL path: each level between "/" percent-encoded (RFC 3986 unreserved
// characters stay), the "/" kept.
std::string encode_blob_path(std::string_view blob);

class AzureRestClient : public AzureBlobClient {
 public:
  // Throws Error: AZURE_BAD_ACCOUNT_NAME unless the name is 3 to 24 lower-case letters and
  // digits; DESTINATION_BAD_BASE64 ("AccountKey") when the key is not Base64.
  explicit AzureRestClient(const AzureAccount& account);
  ~AzureRestClient() override;
  AzureRestClient(const AzureRestClient&) = delete;
  AzureRestClient& operator=(const AzureRestClient&) = delete;

  void create_container() override;
  void put_block(const std::string& blob, const std::string& block_id, std::string_view data) override;
  void put_block_list(const std::string& blob, const std::vector<std::string>& block_ids) override;
  std::optional<std::int64_t> blob_length(const std::string& blob) override;
  std::vector<std::string> list_blobs(const std::string& prefix) override;
  void delete_blob(const std::string& blob) override;
  void download_blob(const std::string& blob, const std::string& local_path) override;

  const std::string& endpoint() const { return endpoint_; }
  // Asks for listing pages of at most this many names (the service's own page size, 5000, when 0).
  void set_page_size(int names) { page_size_ = names; }

 private:
  struct Call;
  struct Reply;
  Reply perform(Call& call);

  std::string account_;
  std::string key_bytes_;
  std::string container_;
  std::string endpoint_;       // "scheme://host[:port]/path/"
  std::string origin_;         // "scheme://host[:port]"
  std::string endpoint_path_;  // "/path/" ("/" for the public endpoint)
  std::unique_ptr<StorageCurlHandle> handle_;
  int page_size_ = 0;
};

}  // namespace dorvex
