// The result of one backed-up object (a database or a folder) of a run: the typed form the run
// keeps (jobs/run_results.h, which decides the job's next backup types), and its local records:
// the object result (BackupObjectResult), written once the object's fate is known, and the backup
// object of each destination that holds its files (BackupObject).
#pragma once

#include <cstdint>
#include <string>

#include "engine/run_context.h"
#include "jobs/run_results.h"
#include "store/local_db.h"

namespace dorvex {

// A fresh result: failed, no files, no destinations, not a double backup.
ObjectResult make_object_result(const std::string& backup_type, std::int64_t object_type,
                                const std::string& object_name, const std::string& full_object_name);

// Writes the local record of a result (a new key, BackupAt now in milliseconds).
void store_object_result(RunContext& run, const ObjectResult& result);

// Writes the local backup object of a result at one destination (its files are added by the caller).
NewBackupObject store_backup_object(RunContext& run, const ObjectResult& result, const DestinationOutcome& destination);

}  // namespace dorvex
