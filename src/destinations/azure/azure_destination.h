// AzureDestination: the adapter of the Azure Blob kind. Backups are block blobs in the container
// ContainerName of the storage account AccountName, reached with the account key.
//
// Blob names: the destination path in folder form (FolderDestination::normalise_folder) without
// its leading "/" is the prefix ("" for the container's root, else "a/b/"); a backup's blob is the
// prefix followed by its name. Names must stay inside the destination folder
// (destinations/object_names.h). Listings give the names below the prefix, without it, sorted.
//
// Upload: the file is read and sent one block (4 MiB, the last one shorter) at a time, so memory
// holds one block. Each block is put under a fresh id of 32 random letters a-z, with up to four
// tries of 60 s each, a new id for every try; after four failed tries the upload fails with
// AZURE_UPLOAD_FAILED and the last try's error, and nothing is committed. Otherwise the block list
// is committed in upload order (an empty file commits an empty list: an empty blob) and the
// committed blob's length must equal the file's, or the blob is deleted again and the upload
// fails. A file that changes length while it is read fails before the commit.
//
// The client (azure_blob_client.h) is made by connect(); the default factory makes an
// AzureRestClient, tests pass their own to inject faults. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "destinations/azure/azure_blob_client.h"
#include "destinations/azure/azure_rest_client.h"
#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"

namespace dorvex {

// Blocks of an upload, and tries of one block.
inline constexpr std::size_t AZURE_BLOCK_BYTES = 4UL * 1024 * 1024;
inline constexpr int AZURE_BLOCK_TRIES = 4;

using AzureClientFactory = std::function<std::unique_ptr<AzureBlobClient>(const AzureAccount&)>;

class AzureDestination : public DestinationAdapter {
 public:
  // Throws Error when the settings are not the Azure kind's.
  explicit AzureDestination(const DestinationSettings& settings, AzureClientFactory make_client = {});

  const std::string& prefix() const { return prefix_; }

  // Makes the client (a bad account name or key fails here), then the container when missing.
  void connect() override;
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  // The blob's length, 0 when there is no such blob.
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  void close_connection() override;
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;

 private:
  AzureBlobClient& client();
  std::string blob_name(const std::string& name) const;
  void upload_blocks(const std::string& path, const std::string& blob);

  AzureAccount account_;
  std::string prefix_;
  AzureClientFactory make_client_;
  std::unique_ptr<AzureBlobClient> client_;
};

// A fresh block id: 32 random lower-case letters a to z.
std::string new_azure_block_id();

}  // namespace dorvex
