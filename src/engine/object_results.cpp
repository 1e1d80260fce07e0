/*
 * Turns the outcome of one backed-up object into its typed result and into rows of the local
 * store. make_object_result fills in the object's identity and leaves the rest at its defaults
 * until the stages set it. Both store functions read the result as it stands at the call, so
 * status and sizes must be final by then. Their rows carry the run's local and remote backup ids.
 */
#include "engine/object_results.h"

#include <nlohmann/json.hpp>

#include "core/result_status.h"
#include "store/local_db.h"
#include "util/local_time.h"
#include "util/names.h"

namespace dorvex {

using nlohmann::json;

namespace {

// Keeps a run without a remote id distinct from one whose id is 0: the row gets a null.
json optional_integer(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

ObjectResult make_object_result(const std::string& backup_type, std::int64_t object_type, const std::string& object_name,
                                const std::string& full_object_name) {
  ObjectResult result;
  result.backup_type = backup_type;
  result.object_type = object_type;
  result.object_name = object_name;
  result.full_object_name = full_object_name;
  return result;
}

// The key is new on each call, so storing one result twice makes two records.
void store_object_result(RunContext& run, const ObjectResult& result) {
  run.db.add_backup_object_result({{"BackupRemoteId", optional_integer(run.job.backup_remote_id())},
                                   {"BackupId", run.job.backup_id()},
                                   {"ObjectType", result.object_type},
                                   {"ObjectName", result.object_name},
                                   {"BackupAt", get_time_in_milliseconds(std::nullopt, run.options.the_clock())},
                                   {"IsSuccess", result.is_success},
                                   {"Status", result.status},
                                   {"BackupObjectResultKey", get_uuid()},
                                   {"FullObjectName", result.full_object_name}});
}

NewBackupObject store_backup_object(RunContext& run, const ObjectResult& result, const DestinationOutcome& destination) {
  // The store takes its rows as documents: only what it writes is put in them.
  const json run_keys = {{"BackupRemoteId", optional_integer(run.job.backup_remote_id())}, {"BackupId", run.job.backup_id()}};
  const json object = {{"object_type", result.object_type},
                       {"object_name", result.object_name},
                       {"size", result.size},
                       {"archive_size", result.archive_size}};
  // A destination without settings is passed as an empty object, never as null.
  const json where = {{"destination_id", destination.destination_id},
                      {"settings", destination.settings ? *destination.settings : json::object()}};
  // The success flag is the destination's, not the object's: one object can succeed at one
  // destination and fail at another.
  return run.db.add_backup_object(run_keys, object, where, destination.is_success);
}

}  // namespace dorvex
