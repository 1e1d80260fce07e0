/*
 * Builds the JSON record that one backup run works from. Phase 1 opens the run in the local
 * database and fills a fresh record; phase 2 starts from the record it is handed and merges in
 * agent, connection and job document keys before it works out databases, destinations and
 * triggers. The private add_ helpers all write to the shared record_ and rely on keys merged
 * earlier, so their order matters. Destinations are held twice in the same order: as live entries
 * with adapters and as plain JSON in the record.
 */
#include "jobs/job_settings.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/server_kinds.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "destinations/destination_settings_record.h"
#include "jobs/backup_extension.h"
#include "jobs/database_list.h"
#include "jobs/job_document.h"
#include "jobs/trigger_document.h"
#include "log/log.h"
#include "store/local_db.h"
#include "store/row_json.h"
#include "store/row.h"
#include "util/backup_names.h"
#include "util/dates.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// Takes the run's time from the record, not from the clock, so phase 2 reads the job document
// against the moment fixed in phase 1, however much later it runs.
DateTime backup_at_of(const json& record) {
  const std::string text = lenient_text(record, "BackupAt");
  auto at = parse_known_date_time(text);
  if (!at) throw Error(app_output("INVALID_DATE_TIME", text));
  return *at;
}

// Both phases look the job up here, so a job removed between them makes phase 2 fail as well.
Row job_row(LocalDB& db, std::int64_t job_id) {
  auto row = db.get_job_by_id(job_id);
  if (!row) throw Error(app_output("JOB_NOT_FOUND", job_id));
  return *row;
}

}  // namespace

// The database, environment and planner are kept as references and must outlive this object.
// record_ starts as an empty object, so record() can be called before phase 1.
JobSettings::JobSettings(LocalDB& db, RunEnvironment& environment, DatabasePlanner& planner,
                         Destination destination_factory)
    : db_(db),
      environment_(environment),
      planner_(planner),
      destination_factory_(std::move(destination_factory)),
      record_(std::make_unique<json>(json::object())) {}

// Defined here because the header only forward-declares json, and unique_ptr needs the complete
// type to delete it.
JobSettings::~JobSettings() = default;

// --- Phase 1 ---------------------------------------------------------------------------------------

const json& JobSettings::get_initial_job_settings(const JobRequest& request) {
  // The record holds the job document (with the archive password): it is never a logged value.
  log_call(
      LogContract::Method, "JobSettings.get_initial_job_settings",
      [&] {
        // Becomes true only once add_process has returned. delete_process is given the job id and
        // process type but no run id, so a cleanup before that point could hit an entry this run
        // did not make.
        bool registered = false;
        try {
          // A request can also be filled in code without passing job_request_from_json, so the
          // type is tested again, before a row is written.
          if (!is_job_backup_type(request.job_backup_type)) {
            throw Error(app_output("JOB_BAD_REQUEST", "JobBackupType", utf8_prefix(request.job_backup_type, 100)));
          }
          // Looked up before add_backup, so an unknown job id leaves no run row behind.
          const Row job = job_row(db_, request.job_id);
          // The run row comes first because the process registration needs its id.
          NewBackup run = db_.add_backup(request.job_id, request.job_backup_type, request.message_id);
          db_.add_process(environment_.process_id(), request.job_id, run.backup_last_row_id, process_types::BACKUP);
          registered = true;

          auto agent = db_.get_current_agent();
          if (!agent) throw Error(std::string(app_output("NO_REGISTERED_AGENT")));
          const DateTime backup_at = environment_.local_now();
          const std::string folder = environment_.create_run_folder(db_.get_working_dir(), request.job_id);
          // A document in the request wins over the stored one, even when it is an empty string;
          // the stored JobInfo is read only when the request has none.
          const std::string job_info = request.job_info ? *request.job_info : job.text("JobInfo").value_or("");

          // Filled as a local and moved into record_ at the end, so a failure halfway leaves the
          // earlier record_ unchanged.
          json record = json::object();
          record["AgentKey"] = optional_text(agent->text("AgentKey"));
          record["BackupAt"] = format_full(backup_at);
          record["PathToBackup"] = folder;
          record["MessageId"] = request.message_id ? json(*request.message_id) : json(nullptr);
          record["JobId"] = request.job_id;
          record["JobMode"] = request.job_mode;
          record["BackupId"] = run.backup_last_row_id;
          record["BackupKey"] = run.backup_key;
          // Both keys hold the requested type. The type planned for a single database goes into
          // CurrentBackupType in phase 2.
          record["BackupType"] = request.job_backup_type;
          record["JobBackupType"] = request.job_backup_type;
          auto credentials = job.integer("JobCredentialsId");
          // A job without credentials passes phase 1 with null here; phase 2 asks for this key as
          // a required integer.
          record["JobCredentialsId"] = credentials ? json(*credentials) : json(nullptr);
          record["JobInfo"] = job_info;
          record["JobName"] = optional_text(job.text("JobName"));
          record["IsConsoleMode"] = request.is_console_mode ? json(*request.is_console_mode) : json(nullptr);
          record["IsEncryptionEnabled"] = nullptr;
          record["Databases"] = json::array();
          record["IsSilentMode"] = !environment_.is_intensive_mode();
          record["BackupTypeForTrigger"] = nullptr;
          record["BackupRemoteId"] = nullptr;
          record["FreeFolderSpace"] = environment_.free_space(folder);
          record["IsMaintenanceJob"] = request.is_maintenance_job;
          // The second argument is the default interval. A document without e-mail settings adds
          // no keys and is no error at this point.
          if (auto email = read_job_email_keys(job_info, "00:05:00")) record.update(*email);
          *record_ = std::move(record);
        } catch (const std::exception& error) {
          // Runs without raising, so a failed cleanup cannot replace the error that is about to be
          // reported.
          if (registered) {
            log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "JobSettings.delete_process",
                                     [&] { db_.delete_process(request.job_id, process_types::BACKUP); });
          }
          throw Error(app_output("FAILED_SET_JOB_SETTINGS", error.what()));
        }
      },
      request.job_id, request.job_backup_type, request.job_mode, request.message_id);
  // The reference points into this object, and the next phase call changes what it shows.
  return *record_;
}

// --- Phase 2 ---------------------------------------------------------------------------------------

const json& JobSettings::get_job_settings(const json& record) {
  log_call(
      LogContract::Method, "JobSettings.get_job_settings",
      [&] {
        *record_ = record;
        // The argument may be the very reference phase 1 returned: json assignment takes its
        // source by value, so record_ keeps its content when assigned to itself. From here on the
        // helpers see each key as soon as it is set.
        json& out = *record_;
        auto agent = db_.get_current_agent();
        if (!agent) throw Error(std::string(app_output("NO_REGISTERED_AGENT")));
        out["UserFullName"] = optional_text(agent->text("AccountName"));
        out["ClientName"] = optional_text(agent->text("AgentName"));
        // A missing part leaves its dot in place: major 2 and minor 5 without a patch give "2.5.".
        out["ClientVersion"] = agent->text("MajorVersion").value_or("") + "." + agent->text("MinorVersion").value_or("") +
                               "." + agent->text("PatchVersion").value_or("");
        out["UtilsPath"] = optional_text(agent->text("UtilsPath"));
        out["AgentId"] = optional_text(agent->text("AgentId"));

        const std::int64_t credentials = required_integer_value(out, "JobCredentialsId");
        auto connection = db_.get_connection_by_job_cred_id(credentials);
        if (!connection) throw Error(app_output("CONNECTION_NOT_FOUND", credentials));
        // Connection columns overwrite record keys of the same name.
        out.update(row_to_json(*connection));
        // Must follow the merge above, which could otherwise put a ServerType from the row back.
        // The new value switches on the previous-backup lookup in add_database_entries and makes
        // search_scheduled_mysql_inc_jobs return false.
        if (connection->text("BackupUtil") == std::optional<std::string>(XTRABACKUP_CONST)) {
          out["ServerType"] = XTRABACKUP_CONST;
        }

        // The document's keys go in before the database list is worked out, and the per-database
        // entries come last because they walk the finished list.
        add_job_document_keys(lenient_text(out, "JobInfo"));
        add_database_list();
        // A boolean flag decides by itself, even when false. Only without one does the job type
        // count, and then anything but BACKUP is maintenance. A maintenance run gets no
        // Destinations, JobTriggers or DatabaseBackups from this phase.
        const bool maintenance = out.contains("IsMaintenanceJob") && out["IsMaintenanceJob"].is_boolean()
                                     ? out["IsMaintenanceJob"].get<bool>()
                                     : lenient_text(out, "JobType") != job_types::BACKUP;
        if (!maintenance) {
          const std::int64_t job_id = required_integer_value(out, "JobId");
          add_destinations(job_id);
          add_triggers(job_id);
          add_database_entries();
        }
      },
      required_integer_value(record, "JobId"));
  return *record_;
}

void JobSettings::add_job_document_keys(const std::string& job_info) {
  record_->update(read_job_document(job_info, backup_at_of(*record_)));
}

void JobSettings::add_database_list() {
  json& out = *record_;
  // Without the flag, Databases stays as the merged keys left it.
  if (!strict_true(out, "AllNonSystemDatabases")) return;
  std::vector<std::string> patterns;
  if (out.contains("ED") && out["ED"].is_array()) patterns = out["ED"].get<std::vector<std::string>>();
  // The planner gets the whole record, with the connection keys already in it. The result replaces
  // the list, so the later steps see one final set of names.
  out["Databases"] = add_server_databases(out["Databases"].get<std::vector<std::string>>(),
                                          planner_.get_non_system_databases(out), patterns);
}

// Shared by phase 2 and the single-destination lookup, so both build entries alike. The row
// becomes JSON, then typed settings, from which both the stored record and the adapter are made.
JobDestinationEntry JobSettings::make_destination_entry(const Row& row) {
  const json input = row_to_json(row);
  JobDestinationEntry entry;
  const DestinationSettings settings = destination_factory_.read_destination_settings(input);
  entry.settings = std::make_shared<json>(destination_settings_record(settings, input));
  entry.instance = destination_factory_.get_destination_instance(settings);
  auto extreme = entry.settings->find("IsExtreme");
  // Only the JSON integer 1 counts: true or the text "1" leaves the entry an ordinary destination.
  entry.is_extreme = extreme != entry.settings->end() && extreme->is_number_integer() && extreme->get<int>() == 1;
  entry.destination_id = row.integer("DestinationId").value_or(0);
  return entry;
}

void JobSettings::add_destinations(std::int64_t job_id) {
  // Phase 2 may run again on the same object; without this the old entries would stay in front of
  // the new ones.
  destinations_.clear();
  for (const Row& row : db_.get_job_destinations(job_id)) destinations_.push_back(make_destination_entry(row));
  // Emergency destinations are the last resort: they follow the others, each group in stored order.
  std::stable_sort(destinations_.begin(), destinations_.end(),
                   [](const JobDestinationEntry& a, const JobDestinationEntry& b) { return a.is_extreme < b.is_extreme; });
  // Built after the sort so that positions match destinations_. Stored ids 7 (emergency), 8 and 9
  // come out as 8, 9, 7. The settings are copied, so later changes to an entry's settings do not
  // reach the record.
  json list = json::array();
  for (const auto& entry : destinations_) {
    list.push_back({{"settings", *entry.settings}, {"is_extreme", entry.is_extreme}, {"destination_id", entry.destination_id}});
  }
  (*record_)["Destinations"] = std::move(list);
}

void JobSettings::add_triggers(std::int64_t job_id) {
  json list = json::array();
  for (const Row& row : db_.get_job_triggers_by_job_id(job_id)) {
    // The indexing below gives null for a key the settings object lacks, since json is not const
    // here. A trigger row without its own job id takes the one asked for.
    json settings = get_trigger_settings(row.text("TriggerSettings").value_or(""));
    list.push_back({{"DestinationId", settings["destination_id"]},
                    {"Databases", settings["databases"]},
                    {"BackupTypes", settings["backup_types"]},
                    {"RestoreScripts", settings["restore_scripts"]},
                    {"TriggerId", row.integer("TriggerId").value_or(0)},
                    {"JobId", row.integer("JobId").value_or(job_id)},
                    {"TriggerTypeId", row.integer("TriggerTypeId").value_or(0)},
                    {"AgentId", settings["agent_id"]},
                    {"JobCredentialsId", settings["credential_id"]},
                    {"WaitForComplete", settings["wait"]}});
  }
  (*record_)["JobTriggers"] = std::move(list);
}

// Needs the finished Databases list and the final ServerType. Job-wide values are read once ahead
// of the loop and repeated in each entry.
void JobSettings::add_database_entries() {
  json& out = *record_;
  const std::int64_t job_id = required_integer_value(out, "JobId");
  const std::int64_t backup_id = required_integer_value(out, "BackupId");
  const std::string job_backup_type = lenient_text(out, "JobBackupType");
  const std::string server_type = lenient_text(out, "ServerType");
  const Row job = job_row(db_, job_id);
  const bool inc_enabled = is_job_scheduled_for_inc(job.text("ScheduleInfo"));
  const std::string working_dir = db_.get_working_dir();
  // Plain holds unless PS_PARAMS is an object; then the text read from its --format key takes
  // over.
  std::string pg_format = "Plain";
  if (out.contains("PS_PARAMS") && out["PS_PARAMS"].is_object()) pg_format = lenient_text(out["PS_PARAMS"], "--format");

  json entries = json::array();
  for (const auto& item : out["Databases"]) {
    const std::string database = item.get<std::string>();
    // The requested type is only an input here: name, extension and checksum choice below follow
    // plan.backup_type.
    PlannedBackup plan = planner_.get_backup_settings(out, database, job_backup_type);
    json entry = json::object();
    entry["BackupName"] = plan.backup_type == INC_BACKUP_CONST ? replace_colon_sign_in_file_name(plan.backup_name)
                                                               : plan.backup_name;
    entry["CurrentBackupType"] = plan.backup_type;
    entry["DatabaseName"] = database;
    // An empty reason is stored as null, not as an empty text, and the same goes for empty raise
    // data.
    entry["BackupTypeRaiseType"] = plan.raise_type.empty() ? json(nullptr) : json(plan.raise_type);
    json data = json::object();
    for (const auto& [key, value] : plan.raise_data) data[key] = value;
    entry["BackupTypeRaiseData"] = plan.raise_data.empty() ? json(nullptr) : data;
    entry["BackupExtension"] = native_backup_extension(server_type, plan.backup_type, pg_format);
    entry["ShouldGetDumpChecksum"] = search_scheduled_mysql_inc_jobs(database, plan.backup_type);
    entry["BackupId"] = backup_id;
    entry["PathToPreviousBackup"] = nullptr;
    entry["PreviousBackupType"] = nullptr;
    // Other server types keep both keys null, as does a database with no earlier successful
    // backup.
    if (server_type == XTRABACKUP_CONST) {
      if (auto previous = db_.get_last_success_backup_data(job_id, database)) {
        entry["PathToPreviousBackup"] = optional_text(previous->text("PathToBackup"));
        auto type = previous->integer("ObjectType");
        entry["PreviousBackupType"] = type ? json(*type) : json(nullptr);
      }
    }
    entry["BackupWorkingDir"] = working_dir;
    entry["BackupJobId"] = job_id;
    entry["IsIncBackupEnabled"] = inc_enabled;
    entries.push_back(std::move(entry));
  }
  // An empty list is accepted only when folders are backed up. Throwing here leaves
  // DatabaseBackups unset.
  if (entries.empty() && !strict_true(out, "IsFolderBackupEnabled")) {
    throw Error(std::string(app_output("DATABASES_AND_FOLDERS_NOT_SELECTED")));
  }
  out["DatabaseBackups"] = std::move(entries);
}

// --- Other operations --------------------------------------------------------------------------

json JobSettings::get_job_email_settings(const Row& job_row) {
  // Uses only the row it is given, so it works before phase 1. Phase 1 tolerates missing e-mail
  // settings, but here they are the whole answer.
  return log_call(LogContract::Method, "JobSettings.get_job_email_settings", [&] {
    auto keys = read_job_email_keys(job_row.text("JobInfo").value_or(""), std::nullopt);
    if (!keys) throw Error(std::string(app_output("FAILED_GET_JOB_EMAIL_SETTINGS")));
    return *keys;
  });
}

JobDestinationEntry JobSettings::get_destination_settings_by_job_id(std::int64_t job_id, std::int64_t destination_id) {
  // An entry owns its adapter and can only be moved, so the lambda fills this one by reference.
  // destinations_ is not touched.
  JobDestinationEntry entry;
  log_call(
      LogContract::Method, "JobSettings.get_destination_settings_by_job_id",
      [&] {
        auto row = db_.get_destination_and_job_destination(job_id, destination_id);
        if (!row) throw Error(app_output("JOB_DESTINATION_NOT_FOUND", job_id, destination_id));
        entry = make_destination_entry(*row);
      },
      job_id, destination_id);
  return entry;
}

bool JobSettings::is_database_scheduled_for_mysql_inc(const std::string& database) {
  // The try block sits inside the loop, so a failure skips one job and the search goes on.
  // Exceptions other than Error still leave the method.
  for (const Row& job : db_.get_scheduled_job_for_mysql()) {
    try {
      // The schedule is tested first, so documents of jobs without incremental backups are not
      // parsed.
      if (!is_job_scheduled_for_inc(job.text("ScheduleInfo"))) continue;
      auto names = listed_databases(job.text("JobInfo").value_or(""));
      // Names must match exactly, including case: "Shop" does not find "shop".
      if (std::find(names.begin(), names.end(), database) != names.end()) return true;
    } catch (const Error& error) {
      // Another job's unreadable document must not fail this run; that job fails on its own.
      log_error(error, "is_database_scheduled_for_mysql_inc");
    }
  }
  return false;
}

bool JobSettings::search_scheduled_mysql_inc_jobs(const std::string& database, const std::string& backup_type) {
  // The server type comes from record_, so phase 2 must have merged the connection first. The two
  // cheap tests precede the job search, which runs again for each database: a DIFF backup returns
  // false without reading any jobs.
  const std::string server_type = lenient_text(*record_, "ServerType");
  if (server_type != MYSQL_CONST && server_type != MARIADB_CONST) return false;
  if (backup_type != FULL_BACKUP_CONST) return false;
  return is_database_scheduled_for_mysql_inc(database);
}

}  // namespace dorvex
