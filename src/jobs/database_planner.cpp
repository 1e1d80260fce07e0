/*
 * Stands in for the planner by throwing from both calls without reading their arguments, so a
 * caller gets an error rather than an empty list or a blank decision.
 */
#include "jobs/database_planner.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

std::vector<std::string> UnavailableDatabasePlanner::get_non_system_databases(const nlohmann::json&) {
  throw Error(app_output("NOT_AVAILABLE_YET", "Listing the databases of a server for a job"));
}

PlannedBackup UnavailableDatabasePlanner::get_backup_settings(const nlohmann::json&, const std::string&,
                                                              const std::string&) {
  throw Error(app_output("NOT_AVAILABLE_YET", "Choosing the backup type of a database for a job"));
}

}  // namespace dorvex
