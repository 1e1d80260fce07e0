#include "engine/object_results.h"

#include <nlohmann/json.hpp>

#include "core/result_status.h"
#include "store/local_db.h"
#include "util/local_time.h"
#include "util/names.h"

namespace dorvex {

using nlohmann::json;

json make_object_result(const std::string& backup_type, std::int64_t object_type, const std::string& object_name,
                        const std::string& full_object_name) {
  return {{"backup_type", backup_type},
          {"backup_files", json::array()},
          {"full_object_name", full_object_name},
          {"archive_size", 0},
          {"size", 0},
          {"object_name", object_name},
          {"object_type", object_type},
          {"destinations", json::array()},
          {"is_success", false},
          {"status", RESULT_STATUS_FAILURE},
          {"is_not_double_backup", true}};
}

void set_object_success(json& result, bool is_success) {
  result["is_success"] = is_success;
  result["status"] = is_success ? RESULT_STATUS_SUCCESS : RESULT_STATUS_FAILURE;
}

void store_object_result(RunContext& run, const json& result) {
  const json& record = run.record();
  run.db.add_backup_object_result({{"BackupRemoteId", record.value("BackupRemoteId", json())},
                                   {"BackupId", record.at("BackupId")},
                                   {"ObjectType", result.at("object_type")},
                                   {"ObjectName", result.at("object_name")},
                                   {"BackupAt", get_time_in_milliseconds(std::nullopt, run.options.the_clock())},
                                   {"IsSuccess", result.at("is_success")},
                                   {"Status", result.at("status")},
                                   {"BackupObjectResultKey", get_uuid()},
                                   {"FullObjectName", result.at("full_object_name")}});
}

json send_record_of(const json& result) {
  return {{"object_type", result.at("object_type")},
          {"backup_files", result.at("backup_files")},
          {"object_name", result.at("object_name")},
          {"size", result.at("size")},
          {"archive_size", result.at("archive_size")},
          {"is_not_double_backup", result.at("is_not_double_backup")}};
}

}  // namespace dorvex
