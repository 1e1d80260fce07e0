// Download: a stored backup fetched back onto the server without a restore (DOWNLOAD_BACKUP,
// DOWNLOAD_FOLDER_BACKUP). Every file of the backup object is copied from its destination into
// the agent's working folder, where it stays, and the download and each file are reported to the
// service. Runs in the message's own process; its process record lets a CANCEL_DOWNLOAD find it.
//
// The service sees: BeginDownload (which gives the download its id), then per file
// BeginFileDownload and EndFileDownload, then one EndDownload with status DOWNLOADED, or FAILED
// when anything after BeginDownload went wrong. Files already downloaded are never removed, but
// for one that differs from the digest the agent recorded when it uploaded it: that file is
// removed and the download fails (restore/downloaded_file_check.h).
// Every file name and folder the service sends is checked before anything is written, so a
// hostile or broken reply cannot place a file outside the working folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"
#include "util/clock.h"
#include "util/random_source.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

// Attempts and per-attempt time limits of the destination calls of a download.
struct DownloadLimits {
  int attempts = 4;
  int connect_seconds = 120;
  int check_seconds = 300;        // existence and size of a stored file
  int download_seconds = 82800;   // one file's transfer
  int pause_seconds = 1;          // base of the growing pauses between attempts
};

// Replaceable collaborators; null pointers mean the real ones.
struct DownloadSeams {
  Clock* clock = nullptr;          // "now" of the traces and the pauses between attempts
  RandomSource* random = nullptr;  // the pauses' random part
  DownloadLimits limits;
  // The adapter of a destination's settings (read from get_backup_settings's record); default:
  // Destination's.
  std::function<std::unique_ptr<DestinationAdapter>(const DestinationSettings& settings)> make_adapter;
};

class Download {
 public:
  Download(LocalDB& db, RemoteServerRequest& service, DownloadSeams seams = {});
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // The whole download for the message's handler parameters (MessageId, BackupObjectId). Raises
  // only when the download could not be announced (no agent, no backup object, BeginDownload
  // refused) or its end report fails; any later error ends the download as failed at the service
  // and returns.
  void download_resource(const nlohmann::json& params, bool is_folder);

  // GetBackupObjectInfo's Data; a refusal raises with the service's text.
  nlohmann::json get_backup_object(std::int64_t backup_object_id);
  // BeginDownload for the object, then the process record of this process; returns DownloadId.
  std::int64_t get_backup_download_id(const nlohmann::json& params, const std::string& working_folder,
                                      const nlohmann::json& backup_object, bool is_folder);
  // The destination record a file of the object is read through: the local Destination row of
  // the object's DestinationId with DestinationPath = the object's Folder ("" when null).
  nlohmann::json get_backup_settings(const nlohmann::json& backup_object, const std::string& file_name);
  // Raises FILE_NOT_EXISTS_DEST when the destination does not hold the file.
  void check_if_backup_exist_at_destination(DestinationAdapter& adapter, const std::string& file_name,
                                            const OutId& out_id);
  // Raises FILE_NOT_EXISTS when nothing exists at path.
  static void check_if_file_exist_locally(const std::string& path);

  // BeginFileDownload, EndFileDownload (DOWNLOADED, progress 100) and EndDownload; each raises
  // with the service's text when refused.
  void trace_begin_download(const std::string& agent_key, std::int64_t download_id, std::int64_t file_id,
                            std::int64_t size);
  void trace_end_file_download(const std::string& agent_key, std::int64_t download_id, std::int64_t file_id,
                               std::int64_t size);
  void trace_end_download(const std::string& agent_key, std::int64_t download_id, std::int64_t backup_object_id,
                          std::int64_t status, std::optional<std::int64_t> total_size);

 private:
  // Steps of one file of the object, from its destination to the working folder.
  void download_file(const std::string& agent_key, std::int64_t download_id, const nlohmann::json& backup_object,
                     const nlohmann::json& file, const std::string& working_folder);
  std::int64_t now_ms();

  LocalDB& db_;
  RemoteServerRequest& service_;
  Clock& clock_;
  RandomSource& random_;
  DownloadLimits limits_;
  std::function<std::unique_ptr<DestinationAdapter>(const DestinationSettings& settings)> make_adapter_;
};

}  // namespace dorvex
