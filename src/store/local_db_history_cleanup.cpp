// LocalDB: removal of a run's history. Children go before parents (the schema declares no
// foreign keys), and each operation is one transaction, so no half-removed run is ever seen.
#include <algorithm>

#include "log/log.h"
#include "store/local_db.h"
#include "store/local_db_log.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

}  // namespace

void LocalDB::clean_backup_logs(std::int64_t backup_id) {
  log_call(
      kMethod, "LocalDB.clean_backup_logs",
      [&] {
        in_transaction([&] {
          // 1. Confirmed log records, their parameters first.
          execute(
              "DELETE FROM BackupLogParam WHERE BackupLogId IN "
              "(SELECT Id FROM BackupLog WHERE BackupId = ? AND RemoteId IS NOT NULL)",
              {backup_id});
          execute("DELETE FROM BackupLog WHERE BackupId = ? AND RemoteId IS NOT NULL", {backup_id});
          // 2. Confirmed objects: their files that reached a destination; then each object whose
          //    files are all gone. An object keeping a file without a destination id stays, so the
          //    file is never left without its object.
          auto objects = fetch_all("SELECT Id FROM BackupObject WHERE BackupId = ? AND RemoteId IS NOT NULL", {backup_id});
          for (const auto& object : objects) {
            auto object_id = object.integer("Id");
            execute("DELETE FROM BackupObjectFile WHERE BackupObjectId = ? AND OutId IS NOT NULL", {object_id});
            if (!fetch_one("SELECT 1 FROM BackupObjectFile WHERE BackupObjectId = ?", {object_id})) {
              execute("DELETE FROM BackupObject WHERE Id = ?", {object_id});
            }
          }
          // 3. Confirmed object results.
          execute("DELETE FROM BackupObjectResult WHERE BackupId = ? AND RemoteId IS NOT NULL", {backup_id});
          // 4. The run itself, once nothing of it is left and the service knows it.
          bool children_left = fetch_one("SELECT 1 FROM BackupLog WHERE BackupId = ? LIMIT 1", {backup_id}) ||
                               fetch_one("SELECT 1 FROM BackupObject WHERE BackupId = ? LIMIT 1", {backup_id}) ||
                               fetch_one("SELECT 1 FROM BackupObjectResult WHERE BackupId = ? LIMIT 1", {backup_id});
          if (!children_left) execute("DELETE FROM Backup WHERE Id = ? AND RemoteId IS NOT NULL", {backup_id});
        });
      },
      backup_id);
}

void LocalDB::delete_backup_log_and_param_by_backup_id_forced(std::int64_t backup_id,
                                                              const std::vector<std::string>& spared_actions) {
  log_call(
      kMethod, "LocalDB.delete_backup_log_and_param_by_backup_id_forced",
      [&] {
        in_transaction([&] {
          auto logs = fetch_all("SELECT Id, ActionType FROM BackupLog WHERE BackupId = ? ORDER BY Id", {backup_id});
          for (const auto& log : logs) {
            auto action = log.text("ActionType").value_or("");
            if (std::find(spared_actions.begin(), spared_actions.end(), action) != spared_actions.end()) continue;
            auto log_id = log.integer("Id");
            execute("DELETE FROM BackupLogParam WHERE BackupLogId = ?", {log_id});
            execute("DELETE FROM BackupLog WHERE Id = ?", {log_id});
          }
        });
      },
      backup_id, spared_actions.size());
}

void LocalDB::delete_backup_by_job_id(std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.delete_backup_by_job_id",
      [&] {
        in_transaction([&] {
          constexpr std::string_view kRuns = "(SELECT Id FROM Backup WHERE JobId = ?)";
          execute("DELETE FROM BackupLogParam WHERE BackupLogId IN (SELECT Id FROM BackupLog WHERE BackupId IN " +
                      std::string(kRuns) + ")",
                  {job_id});
          execute("DELETE FROM BackupLog WHERE BackupId IN " + std::string(kRuns), {job_id});
          execute("DELETE FROM BackupObjectFile WHERE BackupObjectId IN (SELECT Id FROM BackupObject WHERE BackupId IN " +
                      std::string(kRuns) + ")",
                  {job_id});
          execute("DELETE FROM BackupObject WHERE BackupId IN " + std::string(kRuns), {job_id});
          execute("DELETE FROM BackupObjectResult WHERE BackupId IN " + std::string(kRuns), {job_id});
          execute("DELETE FROM Backup WHERE JobId = ?", {job_id});
        });
      },
      job_id);
}

}  // namespace dorvex
