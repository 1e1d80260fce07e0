// Download: a stored backup fetched back onto the server without a restore (DOWNLOAD_BACKUP,
// DOWNLOAD_FOLDER_BACKUP). Every file of the backup object is copied from its destination into
// the agent's working folder, where it stays, and the download and each file are reported to the
// service. Runs in the message's own process; its process record lets a CANCEL_DOWNLOAD find it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

class Download {
 public:
  Download(LocalDB& db, RemoteServerRequest& service);

  // The whole download for the message's handler parameters. Raises only when the download could
  // not be announced (no agent, no backup object, BeginDownload refused) or its end report fails;
  // any later error ends the download as failed at the service and returns.
  void download_resource(const nlohmann::json& params, bool is_folder);

 private:
  LocalDB& db_;
  RemoteServerRequest& service_;
};

}  // namespace dorvex
