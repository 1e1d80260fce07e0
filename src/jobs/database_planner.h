// DatabasePlanner: what the job settings record needs from the DBMS layer: the server's
// non-system databases, and the backup-type decision for one database. The DBMS facade answers
// both (DBMS::get_non_system_databases, DBMS::get_backup_settings); the job lifecycle, which links
// the DBMS layer, passes a planner over it. UnavailableDatabasePlanner fails every call loudly
// with NOT_AVAILABLE_YET, so a run without that layer never pretends to have a plan.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

namespace dorvex {

// The facade's decision for one database (the same fields as its BackupDecision).
struct PlannedBackup {
  std::string backup_type;  // the chosen backup type word
  std::string backup_name;  // the backup file name
  std::string raise_type;   // empty, or a backup_log_raise code
  std::vector<std::pair<std::string, std::string>> raise_data;
};

class DatabasePlanner {
 public:
  virtual ~DatabasePlanner() = default;
  // The server's non-system databases, in the server's order; record: the job settings record.
  virtual std::vector<std::string> get_non_system_databases(const nlohmann::json& record) = 0;
  // The backup-type decision for database when the run asked for job_backup_type.
  virtual PlannedBackup get_backup_settings(const nlohmann::json& record, const std::string& database,
                                            const std::string& job_backup_type) = 0;
};

// Fails every call with NOT_AVAILABLE_YET naming the DBMS facade.
class UnavailableDatabasePlanner : public DatabasePlanner {
 public:
  std::vector<std::string> get_non_system_databases(const nlohmann::json& record) override;
  PlannedBackup get_backup_settings(const nlohmann::json& record, const std::string& database,
                                    const std::string& job_backup_type) override;
};

}  // namespace dorvex
