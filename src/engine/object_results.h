// The result of one backed-up object (a database or a folder) of a run: the in-memory form the
// run keeps in ObjectBackupResults (and that decides the job's next backup types), and its local
// record (BackupObjectResult), written once the object's fate is known.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "engine/run_context.h"

namespace dorvex {

// A fresh in-memory result: backup_type, backup_files, full_object_name, archive_size, size,
// object_name, object_type, destinations, is_success, status, is_not_double_backup.
nlohmann::json make_object_result(const std::string& backup_type, std::int64_t object_type,
                                  const std::string& object_name, const std::string& full_object_name);

// Sets is_success and status together.
void set_object_success(nlohmann::json& result, bool is_success);

// Writes the local record of a result (a new key, BackupAt now in milliseconds).
void store_object_result(RunContext& run, const nlohmann::json& result);

// The send record of a result: object_type, backup_files, object_name, size, archive_size,
// is_not_double_backup.
nlohmann::json send_record_of(const nlohmann::json& result);

}  // namespace dorvex
