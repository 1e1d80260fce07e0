#include "engine/dbms_database_planner.h"

#include <nlohmann/json.hpp>

#include "dbms/dbms.h"

namespace dorvex {

std::vector<std::string> DbmsDatabasePlanner::get_non_system_databases(const nlohmann::json& record) {
  return DBMS(read_dbms_settings(record), runner_).get_non_system_databases();
}

PlannedBackup DbmsDatabasePlanner::get_backup_settings(const nlohmann::json& record, const std::string& database,
                                                       const std::string& job_backup_type) {
  BackupDecision decision = DBMS(read_dbms_settings(record), runner_).get_backup_settings(database, job_backup_type, db_);
  PlannedBackup plan;
  plan.backup_type = std::move(decision.backup_type);
  plan.backup_name = std::move(decision.backup_name);
  plan.raise_type = std::move(decision.raise_type);
  plan.raise_data = std::move(decision.raise_data);
  return plan;
}

}  // namespace dorvex
