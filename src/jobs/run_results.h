// What a run learns as it goes, kept typed beside its settings: the totals it adds up and one
// result per backed-up object (a database or a folder). The job lifecycle reads them to close the
// run and to store the per-object outcomes that decide the job's next backup types; the backup
// stages fill them.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result_status.h"

namespace dorvex {

struct RunTotals {
  std::int64_t count_job_errors = 0;      // CountJobErrors: the run succeeded when it stays 0
  std::int64_t general_size = 0;          // GeneralSize: the sizes of every object backed up
  std::int64_t general_archive_size = 0;  // GeneralArchiveSize: the sizes of their archives
  std::int64_t size = 0;                  // Size: the last object's
  std::int64_t archive_size = 0;          // ArchiveSize: the last object's archive (all its parts)

  // Counts one object: its size and its archive's become the last ones and join the sums.
  void add_size(std::int64_t bytes) {
    size = bytes;
    general_size += bytes;
  }
  void add_archive_size(std::int64_t bytes) {
    archive_size = bytes;
    general_archive_size += bytes;
  }
};

// One file of a backup in the run's temporary folder; outid is the identifier the last
// destination that stored it returned.
struct BackupFile {
  std::string name;
  std::int64_t size = 0;
  std::string path_to_file;  // the folder, ending with "/"
  std::optional<std::string> outid;
};

// How one destination of the job fared with one object's backup.
struct DestinationOutcome {
  std::int64_t destination_id = 0;
  bool is_extreme = false;
  bool is_success = false;
  // The destination's settings document (its adapter's input).
  std::shared_ptr<const nlohmann::json> settings;
};

struct ObjectResult {
  std::string backup_type;  // the backup type word the object was backed up with
  std::int64_t object_type = 0;
  std::string object_name;
  std::string full_object_name;
  std::vector<BackupFile> backup_files;
  std::int64_t size = 0;
  std::int64_t archive_size = 0;
  std::vector<DestinationOutcome> destinations;
  bool is_success = false;
  std::int64_t status = RESULT_STATUS_FAILURE;
  // False for an incremental MySQL backup that shares the files of the run's first one.
  bool is_not_double_backup = true;

  // Sets is_success and status together.
  void set_success(bool success) {
    is_success = success;
    status = success ? RESULT_STATUS_SUCCESS : RESULT_STATUS_FAILURE;
  }
};

}  // namespace dorvex
