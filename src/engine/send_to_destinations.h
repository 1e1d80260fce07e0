// Sending one backup (the files of one database or folder) to the job's destinations.
//
// Destinations are tried in the record's order (regular ones, then emergency ones). A destination
// takes the backup when the object's type is among its backup types (a destination that lists
// none takes every type) and, for an emergency destination, only while no earlier destination has
// received it. Each file is uploaded with a fresh adapter of that destination: connect, upload,
// an optional existence check (a failed check is a warning), close; each call with its own
// attempts and time limit (engine/destination_calls.h). A destination that fails is a counted
// job error and the others still get the backup. Each destination that received files gets a
// local backup object with one file record per file it holds. Every file uploaded gets its
// SHA-256 and size recorded for that destination (engine/upload_digests.h), read once per file;
// a digest that cannot be recorded is a warning, not a failed upload.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "engine/run_context.h"
#include "jobs/job_settings.h"
#include "jobs/run_results.h"

namespace dorvex {

struct SendOutcome {
  bool attempted = false;  // some destination took the backup
  bool delivered = false;  // some destination that took it received every file
};

class UploadDigests;

class BackupSender {
 public:
  explicit BackupSender(RunContext& run) : run_(run) {}

  // Sends the result's files (each file's outid is set here) and returns the outcomes of every
  // destination of the job, in order. Raises NO_CORRECT_DESTINATIONS when the job has no
  // destination.
  SendOutcome send_backup_to_destinations(ObjectResult& result, std::vector<DestinationOutcome>& destinations_out);

  // Sends an object result: its files get their outid and its destinations the outcomes; it
  // becomes failed when every destination that took it failed (each failure is already counted).
  // Raises as send_backup_to_destinations.
  void send_object_result(ObjectResult& result);

  // Uploads local_folder + file_name to one destination; returns the stored file's identifier.
  OutId send_backup_to_destination(const std::string& file_name, std::int64_t destination_id,
                                   JobDestinationEntry& destination, const std::string& local_folder);

 private:
  void record_digest(UploadDigests& digests, std::size_t index, const BackupFile& file,
                     std::int64_t destination_id, const std::string& folder, const OutId& out_id);
  void verify_upload(const std::string& file_name, std::int64_t destination_id, std::int64_t kind,
                     DestinationAdapter& adapter, const OutId& out_id);

  RunContext& run_;
};

}  // namespace dorvex
