// DropBoxDestination: the adapter of the Dropbox kind. Backups are files in a folder of a Dropbox
// account, reached through the Dropbox API (dropbox_client.h) with an OAuth access token (Token of
// destinations/token.h, chosen by make_adapter_token: the destination's token through the service,
// else the settings' own).
//
// Folder: the destination path in folder form (FolderDestination::normalise_folder), "/" for the
// account's root; a file's Dropbox path is the folder followed by its name, and names must stay
// inside the folder (destinations/object_names.h). Listing the root asks for "", as Dropbox names
// it; a folder that does not exist yet lists as empty.
//
// Upload: a file of at most 4 MiB goes up in one request; a larger one in an upload session of
// 4 MiB pieces (start with the first, append the middle ones, finish with the rest and the
// commit), so memory holds one piece. The token's value is read again before every piece after
// the first (a token near its expiry is renewed between pieces) and before every deletion; a
// token Dropbox refuses is renewed through the service once per request (Token::renew_refused).
// Files commit in overwrite mode and only at the end, so an upload cut short leaves nothing new
// under the backup's name. The committed size must equal the file's, or the file is deleted
// again and the upload fails. Any upload error is raised as FAILED_UPLOAD_DROPBOX with its text
// (keeping the HTTP status for the callers' retry policy); a time-out stays a TimeoutError.
//
// The client is made on first use with the token's value; the default factory makes a
// DropboxHttpClient, tests may pass their own. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"
#include "destinations/dropbox/dropbox_client.h"
#include "destinations/dropbox/dropbox_http_client.h"
#include "destinations/token.h"

namespace dorvex {

class RemoteServerRequest;

// The piece of an upload session, and the largest file sent in one request.
inline constexpr std::size_t DROPBOX_PIECE_BYTES = 4UL * 1024 * 1024;

using DropboxClientFactory =
    std::function<std::unique_ptr<DropboxClient>(const std::string& token, DropboxHttpClient::Renewal renew)>;

class DropBoxDestination : public DestinationAdapter {
 public:
  // service: where a destination's token is asked for (the process's shared client when null).
  // Throws Error when the settings are not a token kind's, or when the service refuses the token.
  explicit DropBoxDestination(const DestinationSettings& settings, RemoteServerRequest* service = nullptr,
                              DropboxClientFactory make_client = {});

  // "/" or "/a/b/".
  const std::string& folder() const { return folder_; }

  // Fails with FAILED_CONNECT_DROPBOX when there is no token value.
  void connect() override;
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  // The listed file's size, 0 when none of that name is listed.
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  void close_connection() override {}
  // In Dropbox's order.
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;

 private:
  DropboxClient& client();
  std::string file_path(const std::string& name) const;
  std::vector<DropboxEntry> get_files_at_destination();
  std::optional<DropboxEntry> listed(const std::string& name);
  void upload_file(const std::string& local_path, const std::string& path);

  Token token_;
  std::string folder_;
  DropboxClientFactory make_client_;
  std::unique_ptr<DropboxClient> client_;
};

}  // namespace dorvex
