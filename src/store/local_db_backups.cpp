// LocalDB: run records (Backup) and their log records with parameters.
#include "log/log.h"
#include "store/local_db.h"
#include "store/local_db_log.h"
#include "util/names.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

}  // namespace

// Opens a run record with BackupStatus 1 and no EndTime, so get_unfinished_backup_job lists it
// until end_backup is called. The caller gets both the row id and the generated key, because later
// updates address the run by one or the other.
NewBackup LocalDB::add_backup(std::int64_t job_id, std::string_view backup_type,
                              std::optional<std::int64_t> message_id) {
  return log_call(
      kMethod, "LocalDB.add_backup",
      [&] {
        NewBackup created;
        created.backup_key = get_uuid();
        created.backup_last_row_id = execute_and_return_last_id(
            "INSERT INTO Backup (JobId, BackupType, StartTime, BackupKey, BackupStatus, MessageId) "
            "VALUES (?, ?, ?, ?, 1, ?)",
            {job_id, backup_type, now_full(), created.backup_key, message_id});
        return created;
      },
      job_id, backup_type, message_id);
}

// Links the local run to its remote id, by which get_backup_and_job_by_backup_remote_id finds it
// later. Both arguments are plain integers, so swapping them would compile and update the wrong
// row; the local id comes first.
void LocalDB::update_backup_remote_id(std::int64_t backup_id, std::int64_t remote_id) {
  log_call(
      kMethod, "LocalDB.update_backup_remote_id",
      [&] { execute("UPDATE Backup SET RemoteId = ? WHERE Id = ?", {remote_id, backup_id}); }, backup_id, remote_id);
}

// Does the same for callers that hold only the key from add_backup. Here the remote id comes
// first, the reverse of the method above.
void LocalDB::update_backup_remote_id_by_key(std::int64_t remote_id, std::string_view backup_key) {
  log_call(
      kMethod, "LocalDB.update_backup_remote_id_by_key",
      [&] { execute("UPDATE Backup SET RemoteId = ? WHERE BackupKey = ?", {remote_id, backup_key}); }, remote_id,
      backup_key);
}

void LocalDB::mark_backup_as_sent(std::string_view backup_key) {
  log_call(
      kMethod, "LocalDB.mark_backup_as_sent",
      [&] { execute("UPDATE Backup SET IsSent = 1 WHERE BackupKey = ?", {backup_key}); }, backup_key);
}

// Records the outcome without setting EndTime, so the run still counts as unfinished. Use
// end_backup to close it.
void LocalDB::update_backup(std::int64_t backup_id, bool is_success) {
  log_call(
      kMethod, "LocalDB.update_backup",
      [&] { execute("UPDATE Backup SET IsSuccess = ? WHERE Id = ?", {is_success, backup_id}); }, backup_id, is_success);
}

void LocalDB::update_backup_size(std::int64_t backup_id, std::int64_t size) {
  log_call(
      kMethod, "LocalDB.update_backup_size",
      [&] { execute("UPDATE Backup SET Size = ? WHERE Id = ?", {size, backup_id}); }, backup_id, size);
}

void LocalDB::update_backup_archive_size(std::int64_t backup_id, std::int64_t size) {
  log_call(
      kMethod, "LocalDB.update_backup_archive_size",
      [&] { execute("UPDATE Backup SET ArchiveSize = ? WHERE Id = ?", {size, backup_id}); }, backup_id, size);
}

// Closes the run: once EndTime is set it drops out of get_unfinished_backup_job. Outcome and end
// time go into one statement, so a reader does not find a closed run that lacks its result. A
// second call overwrites both.
void LocalDB::end_backup(std::int64_t backup_id, bool is_success) {
  log_call(
      kMethod, "LocalDB.end_backup",
      [&] {
        execute("UPDATE Backup SET IsSuccess = ?, EndTime = ?, IsSent = 1 WHERE Id = ?", {is_success, now_full(), backup_id});
      },
      backup_id, is_success);
}

// The LEFT JOIN returns the run even when its job is no longer stored; JobInfo and
// JobCredentialsId are then NULL, and callers must allow for that. Columns are named one by one,
// so JobId comes from Backup alone.
std::optional<Row> LocalDB::get_backup_by_id(std::int64_t backup_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_by_id",
      [&] {
        return fetch_one(
            "SELECT Backup.Id, Backup.JobId, Backup.BackupType, Backup.IsSuccess, Backup.Size, Backup.ArchiveSize, "
            "Backup.StartTime, Backup.EndTime, Backup.BackupStatus, Backup.BackupKey, Backup.Mode, Job.JobCredentialsId, "
            "Backup.MessageId, Job.JobInfo, Backup.RemoteId "
            "FROM Backup LEFT JOIN Job ON Job.JobId = Backup.JobId WHERE Backup.Id = ?",
            {backup_id});
      },
      backup_id);
}

// Unlike get_backup_by_id, the INNER JOIN needs the job as well: a run whose job has been deleted
// gives nullopt, just like an unknown remote id.
std::optional<Row> LocalDB::get_backup_and_job_by_backup_remote_id(std::int64_t remote_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_and_job_by_backup_remote_id",
      [&] {
        return fetch_one("SELECT * FROM Backup INNER JOIN Job ON Job.JobId = Backup.JobId WHERE Backup.RemoteId = ?",
                         {remote_id});
      },
      remote_id);
}

std::vector<Row> LocalDB::get_backups_by_job_id(std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.get_backups_by_job_id",
      [&] { return fetch_all("SELECT * FROM Backup WHERE JobId = ? ORDER BY Id", {job_id}); }, job_id);
}

// Returns the open runs of all jobs, not a single one, in ascending Id order. A run still in
// progress looks the same here as one that was interrupted, since both lack an EndTime.
std::vector<Row> LocalDB::get_unfinished_backup_job() {
  return log_call(kMethod, "LocalDB.get_unfinished_backup_job",
                  [&] { return fetch_all("SELECT * FROM Backup WHERE EndTime IS NULL ORDER BY Id"); });
}

// Adds one log record with IsForced 0; the two remote id updates below set it to 1. The key comes
// from the caller, unlike in add_backup, and the returned id is the one add_backup_log_params
// expects.
std::int64_t LocalDB::add_backup_log(std::int64_t backup_id, std::string_view action_type, std::int64_t severity,
                                     std::string_view log_key) {
  return log_call(
      kMethod, "LocalDB.add_backup_log",
      [&] {
        return execute_and_return_last_id(
            "INSERT INTO BackupLog (BackupId, ActionType, CreatedDate, Severity, IsForced, BackupLogKey) "
            "VALUES (?, ?, ?, ?, 0, ?)",
            {backup_id, action_type, now_full(), severity, log_key});
      },
      backup_id, action_type, severity, log_key);
}

// Stores each column of params as a name and value row under the log record, in one transaction so
// that a failure does not leave half the set. It returns what was saved, with only ParamName and
// ParamValue in each row. Empty params insert nothing and give an empty vector.
std::vector<Row> LocalDB::add_backup_log_params(std::int64_t log_id, const Row& params) {
  return log_call(
      kMethod, "LocalDB.add_backup_log_params",
      [&] {
        std::vector<Row> saved;
        in_transaction([&] {
          // Clearing inside the block ties the list to the current pass, so entries could not
          // double if the block ran again.
          saved.clear();
          for (const auto& [name, value] : params.columns()) {
            execute("INSERT INTO BackupLogParam (BackupLogId, ParamName, ParamValue) VALUES (?, ?, ?)",
                    {log_id, name, Param(value)});
            Row row;
            row.set("ParamName", name);
            // The returned value is text, while the INSERT binds the original one: an integer 42
            // comes back as "42". NULL is kept apart so that it does not turn into text.
            row.set("ParamValue", std::holds_alternative<std::monostate>(value) ? Value() : Value(value_text(value)));
            saved.push_back(std::move(row));
          }
        });
        return saved;
      },
      log_id, params);
}

// Returns the oldest log records that have no RemoteId yet, at most one page. There is no offset:
// the caller moves on by giving each returned record a remote id, otherwise the same page comes
// back. If the page size were 100, 250 waiting records would take pages of 100, 100 and 50.
std::vector<Row> LocalDB::get_backup_logs(std::int64_t backup_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_logs",
      [&] {
        return fetch_all(
            "SELECT BackupLog.* FROM BackupLog INNER JOIN Backup ON Backup.Id = BackupLog.BackupId "
            "WHERE BackupLog.BackupId = ? AND BackupLog.RemoteId IS NULL ORDER BY BackupLog.Id ASC LIMIT ?",
            {backup_id, BACKUP_LOGS_PAGE_SIZE});
      },
      backup_id);
}

std::vector<Row> LocalDB::get_backup_log_params(std::int64_t log_id) {
  return log_call(
      kMethod, "LocalDB.get_backup_log_params",
      [&] { return fetch_all("SELECT * FROM BackupLogParam WHERE BackupLogId = ? ORDER BY Id ASC", {log_id}); },
      log_id);
}

// Setting RemoteId also takes the record out of get_backup_logs. The local id comes first here,
// while the variant by key takes the remote id first.
void LocalDB::update_backup_log_remote_id(std::int64_t log_id, std::int64_t remote_id) {
  log_call(
      kMethod, "LocalDB.update_backup_log_remote_id",
      [&] { execute("UPDATE BackupLog SET RemoteId = ?, IsForced = 1 WHERE Id = ?", {remote_id, log_id}); }, log_id,
      remote_id);
}

void LocalDB::update_backup_log_remote_id_by_key(std::int64_t remote_id, std::string_view log_key) {
  log_call(
      kMethod, "LocalDB.update_backup_log_remote_id_by_key",
      [&] { execute("UPDATE BackupLog SET RemoteId = ?, IsForced = 1 WHERE BackupLogKey = ?", {remote_id, log_key}); },
      remote_id, log_key);
}

// Removes all parameters of the log record, despite the singular name; the BackupLog row itself is
// not deleted.
void LocalDB::delete_backup_log_param(std::int64_t log_id) {
  log_call(
      kMethod, "LocalDB.delete_backup_log_param",
      [&] { execute("DELETE FROM BackupLogParam WHERE BackupLogId = ?", {log_id}); }, log_id);
}

}  // namespace dorvex
