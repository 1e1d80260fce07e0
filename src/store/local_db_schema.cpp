// LocalDB: schema version and migration.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/app_output.h"
#include "log/log.h"
#include "store/local_db.h"
#include "store/process_connection.h"
#include "store/schema.h"

namespace dorvex {

namespace {

bool is_damage(const DatabaseError& error) {
  return error.primary_code() == SQLITE_NOTADB || error.primary_code() == SQLITE_CORRUPT;
}

// Owner-only access for the file and its side files; an older install may have left them wider.
void restrict_file_modes(const std::string& path) {
  for (const std::string& name : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && (info.st_mode & 077) != 0) ::chmod(name.c_str(), 0600);
  }
}

}  // namespace

std::optional<std::int64_t> LocalDB::get_current_db_version() {
  return log_call(LogContract::Method, "LocalDB.get_current_db_version", [&]() -> std::optional<std::int64_t> {
    if (!fetch_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'DbVersion'")) return std::nullopt;
    auto row = fetch_one("SELECT Version FROM DbVersion WHERE Id = 1");
    if (!row) return std::nullopt;
    return row->integer("Version");
  });
}

void LocalDB::update_db_version(std::int64_t version) {
  log_call(
      LogContract::Method, "LocalDB.update_db_version",
      [&] { execute("UPDATE DbVersion SET Version = ? WHERE Id = 1", {version}); }, version);
}

void LocalDB::create_db_tables_and_update_db_version() {
  log_call(LogContract::Method, "LocalDB.create_db_tables_and_update_db_version", [&] {
    const std::string file = path();
    // Read before anything is written: a file that is not a database, or a damaged one, must
    // stay exactly as it is for its owner to inspect or restore.
    try {
      fetch_all("SELECT count(*) FROM sqlite_master");
      auto check = fetch_all("PRAGMA quick_check");
      std::string verdict = check.empty() ? "" : check.front().text("quick_check").value_or("");
      if (verdict != "ok") {
        close_connection();
        throw Error(app_output("STORE_DAMAGED", file, verdict));
      }
    } catch (const DatabaseError& error) {
      if (!is_damage(error)) throw;
      close_connection();
      throw Error(app_output("STORE_NOT_A_DATABASE", file, error.what()));
    }
    restrict_file_modes(file);
    fetch_all("PRAGMA journal_mode=WAL");

    std::optional<std::int64_t> current = get_current_db_version();
    for (const MigrationStep& step : migration_steps()) {
      if (current && step.number <= *current) continue;
      // A step and its version number stand or fall together: a step that failed half-way would
      // otherwise be run again over its own first half (and a second ADD COLUMN always fails).
      in_transaction([&] {
        for (std::string_view script : step.scripts) execute_script(script);
        update_db_version(step.number);
      });
    }
    // Outside the numbered steps (store/schema.h), so a newer program's file gets them too.
    execute_script(unnumbered_tables());
    // A newer program's file keeps its number, so that program does not repeat its own steps.
    if (current && *current > DB_VERSION) {
      update_db_version(*current);
      return;
    }
    update_db_version(DB_VERSION);
    execute_script(supporting_indexes());
  });
}

}  // namespace dorvex
