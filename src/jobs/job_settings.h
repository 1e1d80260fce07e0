// JobSettings: builds the job settings record of one run, the flat JSON map that every later step
// of the run reads and extends, in two phases:
//   get_initial_job_settings (phase 1) opens the run: run row, process registration, the run's
//     temporary folder, the phase-1 keys and the e-mail keys;
//   get_job_settings (phase 2), after the run was announced to the service: agent and connection
//     keys, the job document's keys, the database list and, for backup jobs, the destinations,
//     triggers and one entry per database.
// One instance per run; it owns the record and the destinations' adapters while it builds them.
// Every failure raises Error with a job error text; phase 1 first removes its process
// registration (the unfinished run row is left for the lost-run collector).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "destinations/destination.h"
#include "destinations/destination_adapter.h"
#include "jobs/database_planner.h"
#include "jobs/job_request.h"
#include "jobs/run_environment.h"

namespace dorvex {

class LocalDB;
class Row;

// A destination of the run: its adapter and its destination settings record.
struct JobDestinationEntry {
  std::unique_ptr<DestinationAdapter> instance;
  std::shared_ptr<nlohmann::json> settings;
  int is_extreme = 0;  // 1 for an "Emergency" destination, used only when the others fail
  std::int64_t destination_id = 0;
};

class JobSettings {
 public:
  JobSettings(LocalDB& db, RunEnvironment& environment, DatabasePlanner& planner,
              Destination destination_factory = Destination());
  ~JobSettings();
  JobSettings(const JobSettings&) = delete;
  JobSettings& operator=(const JobSettings&) = delete;

  // Phase 1; the record afterwards. Failure: "Failed to set job settings. "{0}". ".
  const nlohmann::json& get_initial_job_settings(const JobRequest& request);
  // Phase 2 merged into record (normally the phase-1 record, with BackupRemoteId added by the
  // lifecycle); the record afterwards.
  const nlohmann::json& get_job_settings(const nlohmann::json& record);

  const nlohmann::json& record() const { return *record_; }
  // The destinations built by phase 2, in the order of the record's Destinations.
  std::vector<JobDestinationEntry>& destinations() { return destinations_; }

  // The e-mail keys of a stored job row's JobInfo (without a default interval). Throws
  // "Failed to get job email settings" when the document has no EmailInfo.
  nlohmann::json get_job_email_settings(const Row& job_row);
  // The destination entry of one of the job's destinations; Error when the job has no such link.
  JobDestinationEntry get_destination_settings_by_job_id(std::int64_t job_id, std::int64_t destination_id);

  // A scheduled MySQL job (any job on a MySQL TCP/IP credential) with incremental backups enabled
  // lists database. Jobs whose documents cannot be read are left out.
  bool is_database_scheduled_for_mysql_inc(const std::string& database);
  // ShouldGetDumpChecksum: the record's ServerType is mysql or mariadb, backup_type is FULL and
  // is_database_scheduled_for_mysql_inc(database).
  bool search_scheduled_mysql_inc_jobs(const std::string& database, const std::string& backup_type);

 private:
  void add_job_document_keys(const std::string& job_info);
  void add_database_list();
  void add_destinations(std::int64_t job_id);
  void add_triggers(std::int64_t job_id);
  void add_database_entries();
  JobDestinationEntry make_destination_entry(const Row& row);

  LocalDB& db_;
  RunEnvironment& environment_;
  DatabasePlanner& planner_;
  Destination destination_factory_;
  std::unique_ptr<nlohmann::json> record_;
  std::vector<JobDestinationEntry> destinations_;
};

}  // namespace dorvex
