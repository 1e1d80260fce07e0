// LocalDB: jobs, job credentials, triggers and the legacy schedule table.
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "core/outside_values.h"
#include "store/json_params.h"
#include "store/local_db.h"
#include "store/local_db_log.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

// The MySQL-over-TCP/IP code of the DBMS connection kinds.
constexpr std::int64_t kMysqlTcpIpConnectionCode = 4;

// Turns an empty result into nullopt, so callers of the functions built on it test the optional
// and never receive an engaged but empty list. Two rows come back as a vector of two, zero rows as
// nullopt.
std::optional<std::vector<Row>> list_or_nothing(std::vector<Row> rows) {
  if (rows.empty()) return std::nullopt;
  return rows;
}

}  // namespace

bool LocalDB::is_job_exist(std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.is_job_exist",
      [&] { return fetch_one("SELECT 1 FROM Job WHERE JobId = ?", {job_id}).has_value(); }, job_id);
}

// Inserts the job, or updates it if its JobId is already stored. The document is read completely
// before the transaction starts, so a failure while reading a value leaves the Job table as it was
// and never holds the write lock.
void LocalDB::add_job(const nlohmann::json& job) {
  log_call(
      kMethod, "LocalDB.add_job",
      [&] {
        std::int64_t job_id = required_integer(job, "JobId", "job");
        Param name = json_text_param(member(job, "JobName"));
        Param info = json_text_param(member(job, "JobInfo"));
        Param version = json_param(member(job, "JobVersion"));
        // A document without a usable IsScheduled gives an unscheduled job, which
        // get_scheduled_job_for_mysql then leaves out.
        bool scheduled = trimmed_boolean_ish(job, "IsScheduled").value_or(false);
        Param schedule = json_text_param(member(job, "ScheduleInfo"));
        Param credentials = json_integer(job, "JobCredentialsId");
        Param message = json_integer(job, "MessageId");
        std::string created = now_bound();
        in_transaction([&] {
          // An explicit update is used rather than a replace of the row, because LastRunAt and
          // CheckAt are not in the document. The update leaves both as update_last_run and
          // update_job_check_datetime set them; a replaced row would lose them.
          if (fetch_one("SELECT 1 FROM Job WHERE JobId = ?", {job_id})) {
            // CreatedAt is overwritten here too, so it holds the time of the latest save of the
            // job, not of the first. The values are bound by position, which is why job_id stands
            // last here and first in the insert.
            execute(
                "UPDATE Job SET JobName = ?, JobInfo = ?, JobVersion = ?, IsScheduled = ?, ScheduleInfo = ?, "
                "JobCredentialsId = ?, MessageId = ?, CreatedAt = ? WHERE JobId = ?",
                {name, info, version, scheduled, schedule, credentials, message, created, job_id});
          } else {
            execute(
                "INSERT INTO Job (JobId, JobName, JobInfo, JobVersion, IsScheduled, ScheduleInfo, JobCredentialsId, "
                "MessageId, CreatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {job_id, name, info, version, scheduled, schedule, credentials, message, created});
          }
        });
      },
      // The job document may hold an archive password: only the id is logged.
      member(job, "JobId"));
}

std::optional<Row> LocalDB::get_job_by_id(std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.get_job_by_id", [&] { return fetch_one("SELECT * FROM Job WHERE JobId = ?", {job_id}); },
      job_id);
}

// Several jobs may share one credentials id, hence a list; nullopt means that no job uses it.
std::optional<std::vector<Row>> LocalDB::get_jobs_by_credentials_id(std::int64_t credentials_id) {
  return log_call(
      kMethod, "LocalDB.get_jobs_by_credentials_id",
      [&] { return list_or_nothing(fetch_all("SELECT * FROM Job WHERE JobCredentialsId = ?", {credentials_id})); },
      credentials_id);
}

std::optional<std::vector<Row>> LocalDB::get_list_of_jobs() {
  return log_call(kMethod, "LocalDB.get_list_of_jobs", [&] { return list_or_nothing(fetch_all("SELECT * FROM Job")); });
}

// Runs the same query as get_list_of_jobs, but an empty table gives an empty vector, so the result
// can be looped over without a test.
std::vector<Row> LocalDB::get_jobs() {
  return log_call(LogContract::OnlyException, "LocalDB.get_jobs", [&] { return fetch_all("SELECT * FROM Job"); });
}

// A job_id without a row matches nothing, and the call then ends without a change.
void LocalDB::update_last_run(std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.update_last_run",
      [&] { execute("UPDATE Job SET LastRunAt = ? WHERE JobId = ?", {now_minute(), job_id}); }, job_id);
}

// Writes CheckAt and leaves LastRunAt alone, so checking a job does not make it look as if it had
// run.
void LocalDB::update_job_check_datetime(std::int64_t job_id) {
  log_call(
      LogContract::OnlyException, "LocalDB.update_job_check_datetime",
      [&] { execute("UPDATE Job SET CheckAt = ? WHERE JobId = ?", {now_minute(), job_id}); }, job_id);
}

// The inner join drops a scheduled job whose JobCredentialsId is NULL or has no row in
// JobCredentials, so credentials must be saved before their jobs can appear here. The rows hold
// just JobInfo and ScheduleInfo; a caller that needs the job's id cannot read it from a JobId
// column.
std::vector<Row> LocalDB::get_scheduled_job_for_mysql() {
  return log_call(kMethod, "LocalDB.get_scheduled_job_for_mysql", [&] {
    return fetch_all(
        "SELECT Job.JobInfo, Job.ScheduleInfo FROM Job "
        "INNER JOIN JobCredentials ON JobCredentials.JobCredentialsId = Job.JobCredentialsId "
        "WHERE Job.IsScheduled = 1 AND JobCredentials.ServerType = ?",
        {kMysqlTcpIpConnectionCode});
  });
}

void LocalDB::delete_job(std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.delete_job",
      [&] {
        // Runs go before the job, and both in one transaction, so a failure cannot leave a job
        // stripped of its history. delete_backup_by_job_id calls in_transaction itself, so this
        // depends on such calls being allowed to nest. Triggers are not touched here;
        // remove_job_trigger deletes them.
        in_transaction([&] {
          delete_backup_by_job_id(job_id);
          execute("DELETE FROM Job WHERE JobId = ?", {job_id});
        });
      },
      job_id);
}

// Empties the Job table alone. Unlike delete_job, it leaves the stored runs in place.
void LocalDB::delete_jobs() {
  log_call(kMethod, "LocalDB.delete_jobs", [&] { execute("DELETE FROM Job"); });
}

void LocalDB::remove_job_schedules() {
  log_call(kMethod, "LocalDB.remove_job_schedules", [&] { execute("DELETE FROM JobSchedule"); });
}

// Executes the same statement as remove_job_schedules; the two differ in the name that is logged.
void LocalDB::delete_job_schedules() {
  log_call(kMethod, "LocalDB.delete_job_schedules", [&] { execute("DELETE FROM JobSchedule"); });
}

void LocalDB::save_job_credential(std::int64_t credentials_id, std::string_view name, std::int64_t server_type) {
  log_call(
      kMethod, "LocalDB.save_job_credential",
      [&] {
        // In SQLite, OR REPLACE acts on a uniqueness conflict: the old row is deleted and a new
        // one inserted. Keeping one row per credentials id therefore rests on JobCredentialsId
        // being unique in the schema.
        execute("INSERT OR REPLACE INTO JobCredentials (JobCredentialsId, Name, ServerType) VALUES (?, ?, ?)",
                {credentials_id, name, server_type});
      },
      credentials_id, name, server_type);
}

// Jobs that still refer to this id stay, but the join in get_scheduled_job_for_mysql no longer
// finds them.
void LocalDB::delete_job_credential_by_id(std::int64_t credentials_id) {
  log_call(
      kMethod, "LocalDB.delete_job_credential_by_id",
      [&] { execute("DELETE FROM JobCredentials WHERE JobCredentialsId = ?", {credentials_id}); }, credentials_id);
}

void LocalDB::delete_job_credentials() {
  log_call(kMethod, "LocalDB.delete_job_credentials", [&] { execute("DELETE FROM JobCredentials"); });
}

void LocalDB::add_trigger(const nlohmann::json& trigger) {
  log_call(
      kMethod, "LocalDB.add_trigger",
      [&] {
        std::int64_t trigger_id = required_integer(trigger, "TriggerId", "trigger");
        std::int64_t job_id = required_integer(trigger, "JobId", "trigger");
        std::int64_t type_id = required_integer(trigger, "TriggerTypeId", "trigger");
        // A trigger without Ord gets 0 and so sorts ahead of those with a positive Ord.
        std::int64_t order = json_integer(trigger, "Ord").value_or(0);
        Param settings = json_text_param(member(trigger, "TriggerSettings"));
        in_transaction([&] {
          // A trigger is identified by job and trigger id together, so trigger 5 may exist under
          // job 1 and job 2 as separate rows. The update keeps the row's Id, and with it the
          // trigger's place among those of equal Ord.
          if (fetch_one("SELECT 1 FROM JobTrigger WHERE JobId = ? AND TriggerId = ?", {job_id, trigger_id})) {
            execute(
                "UPDATE JobTrigger SET TriggerTypeId = ?, TriggerSettings = ?, Ord = ? WHERE JobId = ? AND TriggerId = ?",
                {type_id, settings, order, job_id, trigger_id});
          } else {
            execute(
                "INSERT INTO JobTrigger (TriggerId, JobId, TriggerTypeId, TriggerSettings, Ord) VALUES (?, ?, ?, ?, ?)",
                {trigger_id, job_id, type_id, settings, order});
          }
        });
      },
      trigger);
}

bool LocalDB::is_trigger_exists(std::int64_t job_id, std::int64_t trigger_id) {
  return log_call(
      kMethod, "LocalDB.is_trigger_exists",
      [&] {
        return fetch_one("SELECT 1 FROM JobTrigger WHERE JobId = ? AND TriggerId = ?", {job_id, trigger_id}).has_value();
      },
      job_id, trigger_id);
}

// Id settles ties in Ord, which keeps the order stable: with Ord 1, 0, 0 on Ids 10, 11, 12 the
// result is 11, 12, 10.
std::vector<Row> LocalDB::get_job_triggers_by_job_id(std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.get_job_triggers_by_job_id",
      [&] { return fetch_all("SELECT * FROM JobTrigger WHERE JobId = ? ORDER BY Ord ASC, Id ASC", {job_id}); }, job_id);
}

void LocalDB::remove_job_trigger(std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.remove_job_trigger", [&] { execute("DELETE FROM JobTrigger WHERE JobId = ?", {job_id}); },
      job_id);
}

}  // namespace dorvex
