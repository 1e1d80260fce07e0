// GoogleDestination: the adapter of the Google Drive kind. Backups are files in a folder of the
// account's drive, reached through the Drive API v3 (google_drive_client.h) with the access token
// of make_adapter_token (destinations/token.h). Its upload returns an out id: the new file's
// Drive id, with which later operations find exactly that file.
//
// Destination folder (drive_names.h): a folder link stores into the linked folder and creates
// nothing; a path a/b is looked up level by level from the root (folders only, not trashed),
// and before each upload every missing level is created, so a/b is made once and reused. A
// folder path that does not exist holds no files: listings are empty, lookups by name find
// nothing (never the drive's root in its place).
//
// Names: lookups by name ask for "name = '<name>' and '<folder>' in parents and trashed = false"
// and take the first file the drive lists; an out id takes that exact file, trashed or not.
// Names joined to a local folder must stay inside it (destinations/object_names.h).
//
// Upload: a resumable upload of the file's bytes in pieces of GOOGLE_DRIVE_PIECE_BYTES (a multiple
// of 256 KiB, as the API requires of every piece but the last), one piece in memory at a time.
// The token is read before every request, so a token renewed between pieces is used for the next
// one, and a piece refused with 401 is sent again with the token renewed through the service. A
// piece that fails otherwise (after the client's own waits on a busy drive) leads to asking the
// drive how many bytes it holds and going on from there, up to GOOGLE_DRIVE_PIECE_TRIES failures
// in a row; a session the drive no longer knows (404) starts the upload over once. The drive
// creates the file only when the last piece arrives, so an interrupted upload leaves nothing under
// the backup's name; the finished file's size must equal the local file's, or it is deleted again
// and the upload fails.
//
// The client is made on first use; the default factory makes a GoogleDriveRestClient, tests pass
// their own. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"
#include "destinations/google/drive_names.h"
#include "destinations/google/google_drive_client.h"
#include "destinations/token.h"

namespace dorvex {

class RemoteServerRequest;

// 16 MiB: 64 x 256 KiB.
inline constexpr std::size_t GOOGLE_DRIVE_PIECE_BYTES = 64UL * 256 * 1024;
inline constexpr int GOOGLE_DRIVE_PIECE_TRIES = 4;

using GoogleDriveClientFactory = std::function<std::unique_ptr<GoogleDriveClient>(Token&)>;

class GoogleDestination : public DestinationAdapter {
 public:
  // Chooses the token (make_adapter_token through service, the agent's own client when null):
  // a token the service cannot supply fails here. Throws Error when the settings are not a token
  // kind's, or the destination path is a link that names no folder.
  explicit GoogleDestination(const DestinationSettings& settings, GoogleDriveClientFactory make_client = {},
                             RemoteServerRequest* service = nullptr);

  // Reads the token's current value (fetching it when needed).
  void connect() override;
  // Returns the new file's id.
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  // With an out id that file's size (DestinationFileDoesNotExist when the drive does not know
  // it); without, the size of the first file of that name, 0 when there is none.
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  void close_connection() override {}
  // Names of the folder's files that are not trashed, sorted.
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  // Uploads the test file and deletes it again by the id the upload returned.
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;

  // Tests: smaller pieces (a multiple of 256 KiB).
  void set_piece_bytes(std::size_t bytes) { piece_bytes_ = bytes; }

 private:
  GoogleDriveClient& client();
  std::optional<std::string> find_child(const std::string& name, const std::string& parent_id, bool folder);
  std::optional<std::string> folder_id();
  std::string create_destination_folder();
  std::optional<std::string> file_id_of(const std::string& name, const OutId& out_id);
  std::string upload(const std::string& path, const std::string& name, const std::string& parent_id);

  Token token_;
  DriveFolder folder_;
  GoogleDriveClientFactory make_client_;
  std::unique_ptr<GoogleDriveClient> client_;
  std::size_t piece_bytes_ = GOOGLE_DRIVE_PIECE_BYTES;
};

}  // namespace dorvex
