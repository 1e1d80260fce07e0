// Cleanup: the last step of a backup run's work deletes, at each destination, the backups of the
// run's objects that have outlived the destination's retention. The service keeps the history
// and decides what is overdue (one question per object and destination, with the destination's
// keep periods in days); Cleanup deletes the files of the overdue objects at the destination and
// reports the objects whose files are gone, once per object result.
//
// Contract:
// - clean_old_backups never raises: every failure is a counted job error of the run, and the
//   cleanup goes on with the next destination or object.
// - Only an object whose backup reached every destination that took it is cleaned: a backup that
//   failed anywhere deletes nothing anywhere, so retention never removes the last good copies.
// - Differential, log and incremental runs delete at a destination at most once an hour (decided
//   once per run and destination, before anything is deleted); full and folder runs always delete.
//   A destination left alone in a run is not asked and nothing is reported for it.
// - A file the destination reports missing is a warning; its object still counts as removed. An
//   object one of whose files could not be deleted is not reported, so the service offers it again.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "engine/run_context.h"
#include "jobs/run_results.h"

namespace dorvex {

class DestinationAdapter;
class RemoteServerRequest;

// Time limit of one attempt to delete one file at a destination (5 hours).
inline constexpr int DELETE_FILE_TIMEOUT_SECONDS = 18000;
// Age of a destination's last cleanup after which non-full runs delete again.
inline constexpr std::int64_t CLEANUP_THROTTLE_SECONDS = 3600;

class Cleanup {
 public:
  Cleanup(RunContext& run, RemoteServerRequest& service) : run_(run), service_(service) {}

  void clean_old_backups();

 private:
  // Cleans one in-memory object result at each destination of its list; returns the ids of the
  // overdue objects whose files are gone.
  std::vector<std::int64_t> clean_object(const ObjectResult& result);
  // The ids of the overdue objects of one object result at one destination whose files are gone.
  std::vector<std::int64_t> clean_at_destination(const ObjectResult& result, const DestinationOutcome& destination);
  // Whether this run deletes at the destination for a result of backup_type.
  bool deletes_files(std::int64_t destination_id, const std::string& backup_type);
  // Deletes the files of one overdue object; true when none of them is left at the destination.
  bool delete_overdue_object(const DestinationOutcome& destination, const nlohmann::json& overdue);
  // Deletes one file; true when it is gone (deleted, or not there at all).
  bool delete_one_file(DestinationAdapter& adapter, const std::string& name, const nlohmann::json& file);
  void report_removed(const std::vector<std::int64_t>& ids);

  RunContext& run_;
  RemoteServerRequest& service_;
  // Per destination id: whether its last cleanup, as it stood when this run first looked, allows
  // a non-full run to delete.
  std::map<std::int64_t, bool> throttle_allows_;
};

}  // namespace dorvex
