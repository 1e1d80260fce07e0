// The Google Drive API v3 calls a destination needs, on the drive of one signed-in account.
// GoogleDriveRestClient (google_drive_rest_client.h) speaks them over HTTPS; tests put their own
// client in front of it to inject faults.
//
// Ids are Drive file ids; "root" names the drive's root folder. Errors are Error: HttpStatusError
// carrying the provider's status for a reply the call does not expect, TimeoutError when the
// current deadline (util/deadline.h) ran out. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

inline constexpr std::string_view DRIVE_FOLDER_MIME_TYPE = "application/vnd.google-apps.folder";

struct DriveFile {
  std::string id;
  std::string name;
  std::string mime_type;
  std::int64_t size = 0;  // 0 when the drive reports none (folders)
  bool trashed = false;
};

struct DriveFilePage {
  std::vector<DriveFile> files;
  std::string next_page_token;  // "" on the last page
};

// Where a resumable upload stands: the bytes the drive holds, and the new file once complete.
struct DriveUploadState {
  std::int64_t received = 0;
  std::optional<DriveFile> file;
};

class GoogleDriveClient {
 public:
  virtual ~GoogleDriveClient() = default;

  // One page of the files matching query (the q language; see drive_names.h for quoting).
  virtual DriveFilePage list_files(const std::string& query, const std::string& page_token) = 0;
  // The file's metadata, trashed or not; nothing when the drive does not know the id (404).
  virtual std::optional<DriveFile> get_file(const std::string& file_id) = 0;
  // Creates a folder named name in parent_id; returns its id.
  virtual std::string create_folder(const std::string& name, const std::string& parent_id) = 0;
  virtual void delete_file(const std::string& file_id) = 0;
  // Writes the file's content into a new file local_path (mode 0600, O_CREAT|O_EXCL|O_NOFOLLOW),
  // streamed; the local file is removed again when the download fails or comes out short.
  virtual void download_file(const std::string& file_id, const std::string& local_path) = 0;

  // Opens a resumable upload of a new file name (binary content of size bytes) in parent_id;
  // returns the upload's session address. Nothing is created until the last piece arrives.
  virtual std::string start_upload(const std::string& name, const std::string& parent_id, std::int64_t size) = 0;
  // Sends data as the bytes from offset of the upload's total bytes.
  virtual DriveUploadState put_piece(const std::string& session, std::int64_t offset, std::string_view data,
                                     std::int64_t total) = 0;
  // Asks where the upload stands. HttpStatusError 404 when the drive forgot the session.
  virtual DriveUploadState query_upload(const std::string& session, std::int64_t total) = 0;
};

}  // namespace dorvex
