// LocalDB: the digests of the files the agent uploaded (BackupFileDigest), looked up when a file
// comes back from its destination. The table is not part of the numbered schema steps (see
// store/schema.h); each LocalDB object makes sure it exists before its first use of it, so a file not yet
// migrated by the daemon (a command-line run right after an update) works as well.
#include <ostream>

#include "log/log.h"
#include "store/local_db.h"
#include "store/local_db_log.h"
#include "store/schema.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

// "OutId IS ?" matches NULL with NULL, which "=" never does.
constexpr std::string_view kKeyMatch = "DestinationId = ? AND Folder = ? AND FileName = ? AND OutId IS ?";

}  // namespace

// A command-line run right after an update may come before the daemon's migration.
void LocalDB::ensure_digest_table() {
  if (digest_table_ready_) return;
  execute_script(unnumbered_tables());
  digest_table_ready_ = true;
}

std::ostream& operator<<(std::ostream& out, const StoredFileKey& value) {
  return out << "{destination " << value.destination_id << ", folder \"" << value.folder << "\", file \""
             << value.file_name << "\", out id " << (value.out_id ? "\"" + *value.out_id + "\"" : "none") << "}";
}

void LocalDB::save_backup_file_digest(const StoredFileKey& key, const StoredFileDigest& digest) {
  log_call(
      kMethod, "LocalDB.save_backup_file_digest",
      [&] {
        ensure_digest_table();
        const std::string saved = now_full();
        in_transaction([&] {
          execute("DELETE FROM BackupFileDigest WHERE " + std::string(kKeyMatch),
                  {key.destination_id, key.folder, key.file_name, key.out_id});
          execute("INSERT INTO BackupFileDigest (DestinationId, Folder, FileName, OutId, Sha256, Size, SavedAt) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {key.destination_id, key.folder, key.file_name, key.out_id, digest.sha256, digest.size, saved});
        });
      },
      key, digest.sha256, digest.size);
}

std::optional<StoredFileDigest> LocalDB::get_backup_file_digest(const StoredFileKey& key) {
  return log_call(
      kMethod, "LocalDB.get_backup_file_digest",
      [&]() -> std::optional<StoredFileDigest> {
        ensure_digest_table();
        auto row = fetch_one("SELECT Sha256, Size FROM BackupFileDigest WHERE " + std::string(kKeyMatch) +
                                 " ORDER BY Id DESC",
                             {key.destination_id, key.folder, key.file_name, key.out_id});
        if (!row) return std::nullopt;
        return StoredFileDigest{row->text("Sha256").value_or(""), row->integer("Size").value_or(-1)};
      },
      key);
}

void LocalDB::delete_backup_file_digest(const StoredFileKey& key) {
  log_call(
      kMethod, "LocalDB.delete_backup_file_digest",
      [&] {
        ensure_digest_table();
        execute("DELETE FROM BackupFileDigest WHERE " + std::string(kKeyMatch),
                {key.destination_id, key.folder, key.file_name, key.out_id});
      },
      key);
}

}  // namespace dorvex
