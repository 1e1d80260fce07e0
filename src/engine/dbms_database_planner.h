// DbmsDatabasePlanner: the job settings' DatabasePlanner over the DBMS facade, used by real runs.
// Each call builds the facade from the run's job settings record (its connection keys, ServerType,
// FileNameFormat, BackupAt, JobId) and reads the job's previous results from the local store.
#pragma once

#include "jobs/database_planner.h"
#include "platform/subprocess.h"

namespace dorvex {

class LocalDB;

class DbmsDatabasePlanner : public DatabasePlanner {
 public:
  explicit DbmsDatabasePlanner(LocalDB& db, ProcessRunner& runner = default_process_runner())
      : db_(db), runner_(runner) {}

  std::vector<std::string> get_non_system_databases(const nlohmann::json& record) override;
  PlannedBackup get_backup_settings(const nlohmann::json& record, const std::string& database,
                                    const std::string& job_backup_type) override;

 private:
  LocalDB& db_;
  ProcessRunner& runner_;
};

}  // namespace dorvex
