// The chain of backups a restore replays, as the service describes it (GetBackupsForRestoreEx):
// each backup lists its copies per destination, and the restore works with the copy on the
// destination the message names. prepare_backup_objects picks those copies, checks every name
// and folder the service sent (before anything is downloaded) and orders the chain full first.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dorvex {

struct ChainFile {
  std::string file_name;              // checked: stays inside the folder it is downloaded into
  std::optional<std::string> out_id;  // the destination's own id of the file, when it has one
};

// One backup of the chain: its chosen copy and, once downloaded (and decompressed), its local files.
struct ChainBackup {
  int object_type = 0;          // 1 full, 2 differential, 3 log, 4 folder, 5 incremental
  std::string object_name;      // the database's name when it was backed up
  std::string folder;           // the folder inside the destination
  std::vector<ChainFile> files;
  std::optional<std::string> password;  // the copy's own archive password
  std::vector<std::string> local_files;
};

// For every backup, the first copy whose DestinationId is destination_id; a backup without one
// raises "Destination in message and Destination in backups object not equeles". The result is
// stably sorted by object type (equal types keep the service's order). Raises for a chain that is
// not an array of backups, and for any unsafe FileName or Folder.
std::vector<ChainBackup> prepare_backup_objects(const nlohmann::json& chain, std::int64_t destination_id);

}  // namespace dorvex
