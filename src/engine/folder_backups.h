// The folder stage of a backup run: one archive per folder entry of the job (split into parts
// when larger than the job's maximum file size), sent at once when the job sends each backup as
// soon as it is made. Each folder is one unit: its failure is a counted job error ("Failed to
// create a folder backup. ...") and the next folder still runs. The stage is skipped when folder
// backups are off, or when the job limits them to backup types that do not include the run's.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "engine/run_context.h"
#include "engine/send_to_destinations.h"
#include "jobs/run_results.h"

namespace dorvex {

class FolderBackups {
 public:
  FolderBackups(RunContext& run, BackupSender& sender) : run_(run), sender_(sender) {}

  // Appends one object result per folder entry to results.
  void run(std::vector<ObjectResult>& results);
  // Whether the stage runs for the record's current BackupType.
  bool is_enabled() const;

 private:
  void backup_folder_entry(const RunFolderBackup& entry, std::size_t index, ObjectResult& result);

  RunContext& run_;
  BackupSender& sender_;
};

}  // namespace dorvex
