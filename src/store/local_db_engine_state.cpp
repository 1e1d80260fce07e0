// LocalDB: small state tables of the backup engine: last cleanup per job and destination,
// checksums of schema-only dumps, binary-log positions of MySQL incremental backups.
#include "log/log.h"
#include "store/local_db.h"
#include "store/local_db_log.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

}  // namespace

// The whole row comes back, not just a time, so the caller reads LastCleanupAt from it. No row
// means that add_job_destination_data has not yet recorded this pair, and the result is then
// nullopt. Should a pair have several rows, ORDER BY Id puts the lowest Id first.
std::optional<Row> LocalDB::get_last_backup_cleanup_time(std::int64_t job_id, std::int64_t destination_id) {
  return log_call(
      kMethod, "LocalDB.get_last_backup_cleanup_time",
      [&] {
        return fetch_one("SELECT * FROM JobDestinationData WHERE JobId = ? AND DestinationId = ? ORDER BY Id",
                         {job_id, destination_id});
      },
      job_id, destination_id);
}

// The caller passes no time: the call itself stamps the cleanup, so it belongs at the point where
// the cleanup is to count as done.
void LocalDB::add_job_destination_data(std::int64_t job_id, std::int64_t destination_id) {
  log_call(
      kMethod, "LocalDB.add_job_destination_data",
      [&] {
        // Taken before the transaction, so the stamp is the time of the call and not the later
        // moment at which the write lock was obtained.
        std::string cleaned = now_bound();
        in_transaction([&] {
          // Look-up and write share one transaction. Otherwise two processes could both find no
          // row for job 3 and destination 7, and both insert one.
          if (fetch_one("SELECT 1 FROM JobDestinationData WHERE JobId = ? AND DestinationId = ?", {job_id, destination_id})) {
            execute("UPDATE JobDestinationData SET LastCleanupAt = ? WHERE JobId = ? AND DestinationId = ?",
                    {cleaned, job_id, destination_id});
          } else {
            execute("INSERT INTO JobDestinationData (JobId, DestinationId, LastCleanupAt) VALUES (?, ?, ?)",
                    {job_id, destination_id, cleaned});
          }
        });
      },
      job_id, destination_id);
}

// The result is nullopt in two cases: no row for this database and job, or a row whose checksum is
// NULL. exist_checksum_for_dump_file tells the two apart.
std::optional<std::string> LocalDB::get_checksum_for_dump_file(std::string_view db_name, std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.get_checksum_for_dump_file",
      [&]() -> std::optional<std::string> {
        auto row = fetch_one("SELECT BackupChecksum FROM BackupChecksum WHERE DbName = ? AND JobId = ?", {db_name, job_id});
        if (!row) return std::nullopt;
        return row->text("BackupChecksum");
      },
      db_name, job_id);
}

// Tests for the row alone, so a row with a NULL checksum also counts as existing.
bool LocalDB::exist_checksum_for_dump_file(std::string_view db_name, std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.exist_checksum_for_dump_file",
      [&] { return fetch_one("SELECT 1 FROM BackupChecksum WHERE DbName = ? AND JobId = ?", {db_name, job_id}).has_value(); },
      db_name, job_id);
}

void LocalDB::save_checksum_for_dump_file(std::string_view checksum, std::string_view db_name, std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.save_checksum_for_dump_file",
      [&] {
        std::string saved = now_bound();
        in_transaction([&] {
          // The pair of DbName and JobId is the key: the same database dumped by two jobs has two
          // independent checksums, and saving again for one job replaces its own value and
          // SavedAt.
          if (fetch_one("SELECT 1 FROM BackupChecksum WHERE DbName = ? AND JobId = ?", {db_name, job_id})) {
            execute("UPDATE BackupChecksum SET BackupChecksum = ?, SavedAt = ? WHERE DbName = ? AND JobId = ?",
                    {checksum, saved, db_name, job_id});
          } else {
            execute("INSERT INTO BackupChecksum (BackupChecksum, DbName, JobId, SavedAt) VALUES (?, ?, ?, ?)",
                    {checksum, db_name, job_id, saved});
          }
        });
      },
      checksum, db_name, job_id);
}

// The delete goes by JobId alone, so the checksums of all databases saved under the job go, and
// the next look-up for any of them gives nullopt.
void LocalDB::remove_test_dumps_checksum(std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.remove_test_dumps_checksum",
      [&] { execute("DELETE FROM BackupChecksum WHERE JobId = ?", {job_id}); }, job_id);
}

// An empty vector means no position is stored yet. save_backuped_binlog relies on this to choose
// between insert and update.
std::vector<Row> LocalDB::get_last_backuped_binlog(std::string_view index_file, std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.get_last_backuped_binlog",
      [&] {
        return fetch_all("SELECT * FROM MySQLBinLogObject WHERE JobId = ? AND BinlogIndexFile = ?", {job_id, index_file});
      },
      index_file, job_id);
}

void LocalDB::save_backuped_binlog(std::string_view index_file, std::int64_t job_id, std::string_view binlog_name,
                                   std::int64_t backup_id) {
  log_call(
      kMethod, "LocalDB.save_backuped_binlog",
      [&] {
        in_transaction([&] {
          // One row per job and index file is kept, holding the newest position: saving
          // binlog.000007 and then binlog.000008 leaves a single row with the second name and its
          // BackupId.
          if (!get_last_backuped_binlog(index_file, job_id).empty()) {
            execute(
                "UPDATE MySQLBinLogObject SET LastSavedBinlog = ?, BackupId = ? WHERE JobId = ? AND BinlogIndexFile = ?",
                {binlog_name, backup_id, job_id, index_file});
          } else {
            execute("INSERT INTO MySQLBinLogObject (JobId, BackupId, BinlogIndexFile, LastSavedBinlog) VALUES (?, ?, ?, ?)",
                    {job_id, backup_id, index_file, binlog_name});
          }
        });
      },
      index_file, job_id, binlog_name, backup_id);
}

// No job id is involved: the positions of all jobs that use this index file are dropped, and the
// next save for each inserts a new row.
void LocalDB::reset_backuped_binlog(std::string_view index_file) {
  log_call(
      kMethod, "LocalDB.reset_backuped_binlog",
      [&] { execute("DELETE FROM MySQLBinLogObject WHERE BinlogIndexFile = ?", {index_file}); }, index_file);
}

}  // namespace dorvex
