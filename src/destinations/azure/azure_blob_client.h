// The Azure Blob storage operations a destination needs, on one container of one storage
// account. AzureRestClient (azure_rest_client.h) speaks them to the service; tests put their own
// client in front of it to inject faults.
//
// Blob names are the full names inside the container ("folder/db.zip"). Errors are Error (a
// reply of the service: HttpStatusError carrying its status) or TimeoutError when the current
// deadline (util/deadline.h) ran out. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

class AzureBlobClient {
 public:
  virtual ~AzureBlobClient() = default;

  // Creates the container; an existing container is left as it is.
  virtual void create_container() = 0;
  // Stages data as the uncommitted block block_id (the id's own text, Base64-encoded on the wire)
  // of blob, with its Content-MD5 so the service refuses a block damaged on the way.
  virtual void put_block(const std::string& blob, const std::string& block_id, std::string_view data) = 0;
  // Commits the staged blocks in this order as the blob's content, creating or replacing it; an
  // empty list makes an empty blob.
  virtual void put_block_list(const std::string& blob, const std::vector<std::string>& block_ids) = 0;
  // The blob's length from its properties, or nothing when there is no such blob.
  virtual std::optional<std::int64_t> blob_length(const std::string& blob) = 0;
  // The names of the container's blobs that start with prefix, in the service's order, every
  // page of the listing followed.
  virtual std::vector<std::string> list_blobs(const std::string& prefix) = 0;
  virtual void delete_blob(const std::string& blob) = 0;
  // Writes the blob into a new file local_path (mode 0600, O_CREAT|O_EXCL|O_NOFOLLOW), streamed;
  // the file is removed again when the download fails or comes out short.
  virtual void download_blob(const std::string& blob, const std::string& local_path) = 0;
};

}  // namespace dorvex
