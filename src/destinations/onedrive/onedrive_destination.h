// OneDriveDestination: the adapter of the kinds ONEDRIVE (6) and ONEDRIVE_BUSINESS (9), which
// behave the same. Backups are files in a folder of the signed-in user's drive, reached through
// Microsoft Graph (graph_drive_client.h) with the destination's OAuth access token (token.h,
// chosen by make_adapter_token). No out id.
//
// Folder: the destination path in folder form without slashes at either end ("" is the drive's
// root, else "a/b"); a file's item path is folder + "/" + name. Uploads and deletions first walk
// the folder from the root level by level, creating a missing level (a name taken at that moment
// makes a sibling under another name, Graph's "rename"); the last level's id is the folder id.
//
// Upload: an empty file goes in one simple upload; any other through an upload session, in pieces
// of ONEDRIVE_PIECE_BYTES (a multiple of 320 KiB as Graph requires; 10 MiB rather than 320 KiB,
// as Microsoft recommends larger pieces, so a GiB takes 103 requests instead of 3,277), read one
// at a time from the file so memory holds one piece. The item appears under the backup's name
// only when its last byte is in; an upload that fails cancels its session, so an interrupted
// upload never leaves a complete-looking file. A session that expires at the provider (404) is
// begun again from the first byte, up to ONEDRIVE_SESSION_TRIES sessions. The finished item's size
// must equal the file's, or the item is deleted and the upload fails (ONEDRIVE_SIZE_MISMATCH); so
// does a file that changes length while it is read.
//
// Lookups: only Graph's 404 means a missing item; other failures raise, so a lost connection is
// never taken for a deleted backup. Downloads stream into a new file (write_new_file); the test
// upload streams from the file. Names must stay inside the folder (destinations/object_names.h).
// Not thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"
#include "destinations/onedrive/graph_drive_client.h"
#include "destinations/token.h"

namespace dorvex {

class RemoteServerRequest;

inline constexpr std::size_t ONEDRIVE_PIECE_UNIT = 320UL * 1024;
inline constexpr std::size_t ONEDRIVE_PIECE_BYTES = 32 * ONEDRIVE_PIECE_UNIT;
inline constexpr int ONEDRIVE_SESSION_TRIES = 3;

// Makes the Graph client of an adapter; the token outlives the client.
using GraphClientFactory = std::function<std::unique_ptr<GraphDriveClient>(Token& token)>;

class OneDriveDestination : public DestinationAdapter {
 public:
  // Chooses the token (which may ask the service at once); throws Error when the settings are not
  // a token kind's. make_client: the default makes a GraphRestClient.
  explicit OneDriveDestination(const DestinationSettings& settings, GraphClientFactory make_client = {});
  ~OneDriveDestination() override;

  const std::string& folder() const { return folder_; }

  void connect() override;
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  // The item's size; a missing item fails with FAILED_GET_ONE_DRIVE_ITEM naming its path.
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  void close_connection() override;
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  // A simple upload of the test file, then its deletion (a file already gone counts as deleted).
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;

  // The folder's item id, its missing levels created on the way ("root" for the drive's root).
  std::string get_folder_id();

 private:
  GraphDriveClient& client();
  std::string item_path(const std::string& name) const;
  GraphItem upload_in_session(int fd, std::int64_t size, const std::string& folder_id, const std::string& name,
                              const std::string& path);
  void check_stored_size(const GraphItem& item, std::int64_t size, const std::string& folder_id,
                         const std::string& name);

  std::unique_ptr<RemoteServerRequest> service_;
  std::optional<Token> token_;
  std::string folder_;
  GraphClientFactory make_client_;
  std::unique_ptr<GraphDriveClient> client_;
};

}  // namespace dorvex
