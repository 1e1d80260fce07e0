// The Microsoft Graph drive operations the OneDrive destination needs, on the signed-in user's
// drive (/me/drive). GraphRestClient (graph_rest_client.h) speaks them to Graph; tests put their
// own client in front of it to inject faults.
//
// Paths are below the drive's root without leading or trailing "/" ("" is the root, "a/b/x.zip"
// a file); item ids are Graph's ("root" for the drive's root). Errors are Error: HttpStatusError
// carrying the provider's status for a refused request (404 for an upload session that expired
// or ended), TimeoutError when the current deadline (util/deadline.h) ran out. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

struct GraphItem {
  std::string id;
  std::string name;
  std::int64_t size = 0;
  bool folder = false;
};

class GraphDriveClient {
 public:
  virtual ~GraphDriveClient() = default;

  // The item at path, or nothing when Graph has no such item (404); other failures throw.
  virtual std::optional<GraphItem> get_item(const std::string& path) = 0;
  // Creates the folder name in the folder parent_id; a name already taken makes a sibling under
  // another name (conflict behaviour "rename"). The new folder.
  virtual GraphItem create_folder(const std::string& parent_id, const std::string& name) = 0;
  // The items directly in the folder at path, every page followed.
  virtual std::vector<GraphItem> list_children(const std::string& path) = 0;
  // Opens an upload session for name in parent_id that replaces an item of that name when it
  // completes; the session's pre-authenticated upload URL (a credential: never logged).
  virtual std::string create_upload_session(const std::string& parent_id, const std::string& name,
                                            std::int64_t size) = 0;
  // Sends bytes first .. first + data.size() - 1 of total; nothing while the session wants more,
  // the stored item once the last byte is in.
  virtual std::optional<GraphItem> upload_piece(const std::string& upload_url, std::string_view data,
                                                std::int64_t first, std::int64_t total) = 0;
  // Ends a session that will not be completed (its bytes are discarded).
  virtual void cancel_upload_session(const std::string& upload_url) = 0;
  // Stores size bytes read from fd (from its offset 0) as name in parent_id in one request,
  // replacing an item of that name. The stored item.
  virtual GraphItem upload_small_file(const std::string& parent_id, const std::string& name, int fd,
                                      std::int64_t size) = 0;
  virtual void delete_item(const std::string& parent_id, const std::string& name) = 0;
  // Writes the item's content into a new file local_path, streamed; the file is removed again
  // when the download fails or comes out short.
  virtual void download_item(const std::string& item_id, const std::string& local_path) = 0;
};

}  // namespace dorvex
