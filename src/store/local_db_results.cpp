// LocalDB: the latest result per job, object type and object (which chooses the next backup type
// and continues backup chains), and its per-destination results.
//
// "Latest" compares BackupAt texts: every writer stores the bound form, whose text order is the
// time order; the row id breaks ties.
#include "log/log.h"
#include "store/local_db.h"
#include "store/local_db_log.h"
#include "util/dates.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

// The folder object type, which never takes part in backup-type decisions.
constexpr std::int64_t kFolderObjectType = 4;

}  // namespace

// Inserts without looking for an earlier row of the same object, job and type, so repeated calls
// add rows. The returned row id is the result_id that the update, reset and per-destination
// methods take. BackupAt has to go through format_bound, or the text comparisons in the "latest"
// queries below would mis-order this row.
std::int64_t LocalDB::add_object_backup_result(std::string_view object_name, bool is_success, std::int64_t job_id,
                                               std::string_view backup_type_letter, std::int64_t object_type,
                                               std::int64_t backup_id, const DateTime& backup_at,
                                               std::optional<std::string_view> dbms_type) {
  return log_call(
      kMethod, "LocalDB.add_object_backup_result",
      [&] {
        return execute_and_return_last_id(
            "INSERT INTO ObjectBackupResult (ObjectName, IsSuccess, JobId, BackupType, ObjectType, BackupId, BackupAt, "
            "DbmsType) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {object_name, is_success, job_id, backup_type_letter, object_type, backup_id, format_bound(backup_at),
             dbms_type});
      },
      object_name, is_success, job_id, backup_type_letter, object_type, backup_id, format_bound(backup_at), dbms_type);
}

// Rewrites only the outcome columns; name, job, object type and BackupType letter stay as
// inserted. The new BackupAt can make an old row the latest one again. An unknown result_id
// changes nothing and raises no error.
void LocalDB::update_object_backup_result(std::int64_t result_id, bool is_success, const DateTime& backup_at,
                                          std::optional<std::string_view> dbms_type, std::int64_t backup_id) {
  log_call(
      kMethod, "LocalDB.update_object_backup_result",
      [&] {
        execute(
            "UPDATE ObjectBackupResult SET IsSuccess = ?, BackupAt = ?, DbmsType = ?, BackupId = ? "
            "WHERE ObjectBackupResultId = ?",
            {is_success, format_bound(backup_at), dbms_type, backup_id, result_id});
      },
      result_id, is_success, format_bound(backup_at), dbms_type, backup_id);
}

// Changes the success flag alone. BackupAt is kept, so the row holds its place in the time order,
// but it enters or leaves the rows that get_last_success_backup_data considers.
void LocalDB::reset_object_backup_result(std::int64_t result_id, bool is_success) {
  log_call(
      kMethod, "LocalDB.reset_object_backup_result",
      [&] {
        execute("UPDATE ObjectBackupResult SET IsSuccess = ? WHERE ObjectBackupResultId = ?", {is_success, result_id});
      },
      result_id, is_success);
}

// Returns the oldest matching row, because the order is ascending and fetch_one takes the first:
// with ids 3 and 8 for the same object, job and type, the answer is 3. The "last" getters below
// sort the other way.
std::optional<Row> LocalDB::get_object_backup_result(std::string_view object_name, std::int64_t job_id,
                                                     std::int64_t object_type) {
  return log_call(
      kMethod, "LocalDB.get_object_backup_result",
      [&] {
        return fetch_one(
            "SELECT * FROM ObjectBackupResult WHERE ObjectName = ? AND JobId = ? AND ObjectType = ? "
            "ORDER BY ObjectBackupResultId",
            {object_name, job_id, object_type});
      },
      object_name, job_id, object_type);
}

std::vector<Row> LocalDB::object_backups_by_job_id(std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.object_backups_by_job_id",
      [&] { return fetch_all("SELECT * FROM ObjectBackupResult WHERE JobId = ? ORDER BY ObjectBackupResultId", {job_id}); },
      job_id);
}

// Latest here means the highest BackupId, not the newest BackupAt: a row of backup 12 wins over
// one of backup 11 even if its time is earlier. Within one backup the highest row id wins. Without
// object_name the search covers every object of the job.
std::optional<Row> LocalDB::get_last_backup_object(std::int64_t job_id, std::optional<std::string_view> object_name) {
  return log_call(
      kMethod, "LocalDB.get_last_backup_object",
      [&] {
        if (object_name) {
          return fetch_one(
              "SELECT * FROM ObjectBackupResult WHERE JobId = ? AND ObjectName = ? "
              "ORDER BY BackupId DESC, ObjectBackupResultId DESC LIMIT 1",
              {job_id, *object_name});
        }
        return fetch_one(
            "SELECT * FROM ObjectBackupResult WHERE JobId = ? ORDER BY BackupId DESC, ObjectBackupResultId DESC LIMIT 1",
            {job_id});
      },
      job_id, object_name);
}

// Returns the ObjectType column of the newest row, not its BackupType letter. Folder rows are
// filtered out in the query, before LIMIT applies: with type 1 at 10:00 and type 4 at 11:00 the
// result is 1. A job that has only folder rows gives nullopt, just like a job with no rows.
std::optional<std::int64_t> LocalDB::get_last_backup_type_for_job_id(std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.get_last_backup_type_for_job_id",
      [&]() -> std::optional<std::int64_t> {
        auto row = fetch_one(
            "SELECT ObjectType FROM ObjectBackupResult WHERE JobId = ? AND ObjectType != ? "
            "ORDER BY BackupAt DESC, ObjectBackupResultId DESC LIMIT 1",
            {job_id, kFolderObjectType});
        if (!row) return std::nullopt;
        return row->integer("ObjectType");
      },
      job_id);
}

// Picks the newest row whose BackupType is the letter 'l', whatever its object type. IsSuccess is
// not part of the filter. The result is the stored BackupAt text, unparsed, so a caller comparing
// it with other times needs them in the bound form too.
std::optional<std::string> LocalDB::get_time_of_last_log_backup_for_a_job(std::int64_t job_id,
                                                                         std::string_view object_name) {
  return log_call(
      kMethod, "LocalDB.get_time_of_last_log_backup_for_a_job",
      [&]() -> std::optional<std::string> {
        auto row = fetch_one(
            "SELECT BackupAt FROM ObjectBackupResult WHERE JobId = ? AND ObjectName = ? AND BackupType = 'l' "
            "ORDER BY BackupAt DESC, ObjectBackupResultId DESC LIMIT 1",
            {job_id, object_name});
        if (!row) return std::nullopt;
        return row->text("BackupAt");
      },
      job_id, object_name);
}

// Failed rows are skipped rather than ending the search: with a failure at 11:00 and a success at
// 10:00, the 10:00 row is returned. If two successes share a BackupAt, the one with the higher row
// id is taken.
std::optional<Row> LocalDB::get_last_success_backup_data(std::int64_t job_id, std::string_view object_name) {
  return log_call(
      kMethod, "LocalDB.get_last_success_backup_data",
      [&] {
        return fetch_one(
            "SELECT * FROM ObjectBackupResult WHERE JobId = ? AND ObjectName = ? AND IsSuccess = 1 "
            "ORDER BY BackupAt DESC, ObjectBackupResultId DESC LIMIT 1",
            {job_id, object_name});
      },
      job_id, object_name);
}

// Covers every object type stored for this object and job. All of these rows receive the same
// BackupAt, so afterwards the time no longer tells them apart and the "latest" queries fall back
// on the row id: of rows 5 and 9, row 9 counts as the latest.
void LocalDB::set_all_backup_types_success_for_job_id(std::string_view object_name, std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.set_all_backup_types_success_for_job_id",
      [&] {
        execute("UPDATE ObjectBackupResult SET IsSuccess = 1, BackupAt = ? WHERE ObjectName = ? AND JobId = ?",
                {now_bound(), object_name, job_id});
      },
      object_name, job_id);
}

// Makes sure a row exists for this object, job and object type and that it carries the backup
// path. Lookup and write share one transaction, so a retry after a busy database repeats the
// lookup too and cannot act on a stale answer.
void LocalDB::save_current_backup_data(std::int64_t job_id, std::optional<std::string_view> backup_path,
                                       std::int64_t object_type, std::string_view object_name,
                                       std::string_view backup_type_letter, std::optional<std::string_view> dbms_type,
                                       std::int64_t backup_id) {
  log_call(
      kMethod, "LocalDB.save_current_backup_data",
      [&] {
        // Taken once, outside the transaction, so attempts repeated while the database is busy all
        // store the same time.
        std::string backup_at = now_bound();
        in_transaction([&] {
          // When a row exists only its path is replaced: the letter, DBMS type, backup id and time
          // passed in are ignored, and the stored success flag stays. Should several rows match,
          // all of them get the path.
          if (fetch_one("SELECT 1 FROM ObjectBackupResult WHERE ObjectName = ? AND JobId = ? AND ObjectType = ?",
                        {object_name, job_id, object_type})) {
            execute("UPDATE ObjectBackupResult SET PathToBackup = ? WHERE ObjectName = ? AND JobId = ? AND ObjectType = ?",
                    {backup_path, object_name, job_id, object_type});
          } else {
            // A new row starts as successful, through the literal 1. A later failure has to be
            // written with update_object_backup_result or reset_object_backup_result.
            execute(
                "INSERT INTO ObjectBackupResult (ObjectName, IsSuccess, JobId, BackupType, ObjectType, BackupId, "
                "BackupAt, DbmsType, PathToBackup) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?)",
                {object_name, job_id, backup_type_letter, object_type, backup_id, backup_at, dbms_type, backup_path});
          }
        });
      },
      job_id, backup_path, object_type, object_name, backup_type_letter, dbms_type, backup_id);
}

// Deletes a job's results together with their per-destination rows, in one transaction, so a
// failure between the two statements leaves both sets in place.
void LocalDB::remove_objects_backup_result_for_job(std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.remove_objects_backup_result_for_job",
      [&] {
        in_transaction([&] {
          // Must run first: the destination rows carry no job id in this query and are found only
          // through their parent results. Once the parents were gone, the subquery would select
          // nothing and the destination rows would stay behind.
          execute(
              "DELETE FROM ObjectDestinationResult WHERE ObjectBackupResultId IN "
              "(SELECT ObjectBackupResultId FROM ObjectBackupResult WHERE JobId = ?)",
              {job_id});
          execute("DELETE FROM ObjectBackupResult WHERE JobId = ?", {job_id});
        });
      },
      job_id);
}

// Empties both result tables for all jobs. Called from delete_all_client_records it joins the
// transaction already open there, so its deletes are committed or undone with the rest.
void LocalDB::delete_object_results() {
  log_call(kMethod, "LocalDB.delete_object_results", [&] {
    in_transaction([&] {
      execute("DELETE FROM ObjectDestinationResult");
      execute("DELETE FROM ObjectBackupResult");
    });
  });
}

// BackupAt is the moment this row is written, not the BackupAt of the parent result. Nothing here
// looks for an existing row for the same result and destination.
void LocalDB::add_object_destination_result(std::int64_t result_id, std::int64_t destination_id, bool is_success) {
  log_call(
      kMethod, "LocalDB.add_object_destination_result",
      [&] {
        execute(
            "INSERT INTO ObjectDestinationResult (ObjectBackupResultId, DestinationId, IsSuccess, BackupAt) "
            "VALUES (?, ?, ?, ?)",
            {result_id, destination_id, is_success, now_bound()});
      },
      result_id, destination_id, is_success);
}

// The query has no ORDER BY, so it relies on there being one row per result and destination; with
// more, which one comes back is up to SQLite.
std::optional<Row> LocalDB::get_object_destination_result(std::int64_t result_id, std::int64_t destination_id) {
  return log_call(
      kMethod, "LocalDB.get_object_destination_result",
      [&] {
        return fetch_one("SELECT * FROM ObjectDestinationResult WHERE ObjectBackupResultId = ? AND DestinationId = ?",
                         {result_id, destination_id});
      },
      result_id, destination_id);
}

// Changes the flag and keeps the BackupAt written at insertion. It never creates a row: if the
// pair has none yet, the call does nothing, and add_object_destination_result is needed first.
void LocalDB::reset_object_destination_result(std::int64_t result_id, std::int64_t destination_id, bool is_success) {
  log_call(
      kMethod, "LocalDB.reset_object_destination_result",
      [&] {
        execute("UPDATE ObjectDestinationResult SET IsSuccess = ? WHERE ObjectBackupResultId = ? AND DestinationId = ?",
                {is_success, result_id, destination_id});
      },
      result_id, destination_id, is_success);
}

}  // namespace dorvex
