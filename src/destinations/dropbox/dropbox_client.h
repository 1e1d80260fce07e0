// The Dropbox API calls a destination needs, on one account reached with an OAuth access token.
// DropboxHttpClient (dropbox_http_client.h) speaks them to Dropbox's API v2; tests may put their
// own client in front of it.
//
// Paths are Dropbox paths: "/folder/name" for files, "" for the account's root in a listing.
// Uploads commit in overwrite mode: a file of the same name is replaced. A file appears under its
// path only when its upload (or its session's finish) is committed, so an upload cut short leaves
// nothing new there. Errors are Error (a refusal of the API: HttpStatusError carrying its status)
// or TimeoutError when the current deadline (util/deadline.h) ran out. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// A file or folder of a listing, or a committed upload.
struct DropboxEntry {
  std::string tag;   // "file", "folder" or "deleted"
  std::string name;  // the last level of its path, as first written
  std::int64_t size = 0;  // files only
};

struct DropboxListing {
  std::vector<DropboxEntry> entries;
  std::string cursor;
  bool has_more = false;
};

class DropboxClient {
 public:
  virtual ~DropboxClient() = default;

  // The token of the requests from now on.
  virtual void set_access_token(const std::string& token) = 0;
  // One request: data becomes the file at path.
  virtual DropboxEntry upload(const std::string& path, std::string_view data) = 0;
  // Opens an upload session holding data; returns its id.
  virtual std::string upload_session_start(std::string_view data) = 0;
  // Adds data to the session at offset, the bytes the session holds so far.
  virtual void upload_session_append(const std::string& session_id, std::int64_t offset, std::string_view data) = 0;
  // Adds the last data at offset and commits the session's bytes as the file at path.
  virtual DropboxEntry upload_session_finish(const std::string& session_id, std::int64_t offset, std::string_view data,
                                             const std::string& path) = 0;
  // The first page of a folder's entries, or nothing when there is no folder at path.
  virtual std::optional<DropboxListing> list_folder(const std::string& path) = 0;
  virtual DropboxListing list_folder_continue(const std::string& cursor) = 0;
  // Deletes the file or folder at path (delete version 2).
  virtual void delete_path(const std::string& path) = 0;
  // Writes the file at path into a new file local_path (mode 0600, O_CREAT|O_EXCL|O_NOFOLLOW),
  // streamed; the file is removed again when the download fails or comes out short.
  virtual void download(const std::string& path, const std::string& local_path) = 0;
};

}  // namespace dorvex
