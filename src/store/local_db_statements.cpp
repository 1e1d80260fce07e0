// LocalDB: the statement primitives, transactions and the whole-store operations.

#include <ostream>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/deployment.h"
#include "log/log.h"
#include "store/busy_retry.h"
#include "store/local_db.h"
#include "store/process_connection.h"
#include "store/sqlite_database.h"
#include "util/dates.h"

namespace dorvex {

namespace {

// Looked up anew for each operation instead of being kept in LocalDB: process_connection may close
// and reopen the handle after a fork or a change of path, which would leave a stored reference
// dangling.
SqliteDatabase& connection_for(const LocalDB& db) { return process_connection(db.path()); }

// True when text holds a further statement (not only blanks and comments).
bool holds_statement(const SqliteDatabase& db, std::string_view text) {
  // Ends the recursion and spares a compile for the common tail of blanks and semicolons.
  if (text.find_first_not_of(" \t\r\n;") == std::string_view::npos) return false;
  // The text is compiled, never stepped. A tail of "-- note" compiles to an empty statement and
  // the search goes on behind it; "; DELETE FROM T" compiles to a real one and gives true.
  SqliteStatement rest(db, text);
  return !rest.empty() || holds_statement(db, rest.tail());
}

// One statement, stepped to its end. Rows are collected when rows is given.
void run_statement(SqliteDatabase& db, std::string_view sql, std::span<const Param> params, std::vector<Row>* rows) {
  SqliteStatement statement(db, sql);
  // Checked before binding and stepping, so a text with a second statement is refused before its
  // first has had any effect.
  if (holds_statement(db, statement.tail())) {
    throw DatabaseError(std::string(app_output("STORE_ONE_STATEMENT_ONLY")), 1);
  }
  statement.bind_all(params);
  while (statement.step()) {
    if (rows) rows->push_back(statement.row());
  }
}

// Retries a busy attempt unless an explicit transaction is open: then the transaction's own loop
// must start over, since the work done before the busy call was rolled back with it.
template <typename Attempt>
auto run_attempts(SqliteDatabase& db, Attempt&& attempt, bool log_retries) {
  if (db.in_transaction()) return attempt();
  return retry_while_busy(attempt, log_retries);
}

// Table names cannot be bound as parameters, so they are quoted into the SQL. An inner quote is
// doubled: a"b becomes "a""b".
std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const NewBackup& value) {
  return out << "{BackupLastRowId: " << value.backup_last_row_id << ", BackupKey: '" << value.backup_key << "'}";
}

std::ostream& operator<<(std::ostream& out, const NewBackupObject& value) {
  return out << "{BackupObjectId: " << value.backup_object_id << ", BackupObjectKey: '" << value.backup_object_key
             << "'}";
}

// Absent optional values print as None, but both passwords print the mask whether set or not, so
// the output does not reveal which case applies.
std::ostream& operator<<(std::ostream& out, const NewConnection& value) {
  auto text = [](const auto& v) { return v ? to_text(*v) : std::string("None"); };
  return out << "{ServerType: " << text(value.server_type) << ", Host: " << text(value.host)
             << ", Port: " << text(value.port) << ", User: " << text(value.user) << ", Password: " << LOG_MASK
             << ", UseSsh: " << value.use_ssh << ", SshHost: " << text(value.ssh_host)
             << ", SshUser: " << text(value.ssh_user) << ", SshPassword: " << LOG_MASK
             << ", ConnectionName: " << text(value.connection_name) << "}";
}

LocalDB::LocalDB() : clock_(&system_clock_instance()) {}

// Only the clock's address is kept, so the clock must outlive this object.
LocalDB::LocalDB(std::string path, Clock& clock) : path_(std::move(path)), clock_(&clock) {}

// Without an explicit path the default is worked out on every call. If the result changes,
// process_connection closes the old file's handle and opens the new one.
std::string LocalDB::path() const { return path_ ? *path_ : app_path(config::DB_NAME); }

DateTime LocalDB::now() const { return local_now(*clock_); }
std::string LocalDB::now_full() const { return format_full(now()); }
std::string LocalDB::now_bound() const { return format_bound(now()); }
std::string LocalDB::now_minute() const { return format_minute(now()); }

std::vector<Row> LocalDB::fetch_all(std::string_view sql, std::initializer_list<Param> params) {
  return fetch_all(sql, std::span<const Param>(params.begin(), params.size()));
}

std::vector<Row> LocalDB::fetch_all(std::string_view sql, std::span<const Param> params) {
  auto& db = connection_for(*this);
  return run_attempts(
      db,
      [&] {
        // Created inside the attempt: rows gathered before a busy error are dropped with it, and
        // the retry cannot return them twice.
        std::vector<Row> rows;
        run_statement(db, sql, params, &rows);
        return rows;
      },
      false);
}

// fetch_all reads the complete result before the first row is taken, so a query that may match
// many rows should carry its own LIMIT 1.
std::optional<Row> LocalDB::fetch_one(std::string_view sql, std::initializer_list<Param> params) {
  auto rows = fetch_all(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void LocalDB::execute(std::string_view sql, std::initializer_list<Param> params) {
  execute(sql, std::span<const Param>(params.begin(), params.size()));
}

void LocalDB::execute(std::string_view sql, std::span<const Param> params) {
  auto& db = connection_for(*this);
  run_attempts(db, [&] { run_statement(db, sql, params, nullptr); }, true);
}

// The id is read from the same connection right after the statement. The SQL must be an INSERT;
// after anything else SQLite still reports the id of an earlier insert.
std::int64_t LocalDB::execute_and_return_last_id(std::string_view sql, std::initializer_list<Param> params) {
  auto& db = connection_for(*this);
  return run_attempts(
      db,
      [&] {
        run_statement(db, sql, std::span<const Param>(params.begin(), params.size()), nullptr);
        return db.last_insert_rowid();
      },
      false);
}

void LocalDB::execute_script(std::string_view script) {
  auto& db = connection_for(*this);
  // A script is not repeatable as a whole (its first statements may have taken effect), so each
  // statement is run and retried on its own.
  std::string_view rest = script;
  while (true) {
    std::string_view tail;
    bool ran = run_attempts(
        db,
        [&] {
          // rest moves on only after the attempt has succeeded, so a busy retry compiles the same
          // statement again. For "A; B;" the first pass runs A and leaves " B;", the second runs
          // B, and the third finds an empty statement and ends the loop.
          SqliteStatement statement(db, rest);
          tail = statement.tail();
          if (statement.empty()) return false;
          while (statement.step()) {
          }
          return true;
        },
        false);
    if (!ran && tail.find_first_not_of(" \t\r\n;") == std::string_view::npos) return;
    // Stops when compiling consumed nothing, which would otherwise loop forever.
    if (tail.size() == rest.size()) return;
    rest = tail;
  }
}

// Runs body as one unit. A busy database can make body run again from the start, so it must not
// leave effects outside the database that a second run would double. A nested call neither commits
// nor retries; its errors pass to the outermost call.
void LocalDB::in_transaction(const std::function<void()>& body) {
  auto& db = connection_for(*this);
  if (db.in_transaction()) {
    body();  // joins the transaction already open
    return;
  }
  retry_while_busy([&] {
    SqliteTransaction transaction(db);
    body();
    // A busy COMMIT leaves the SQLite transaction open with its work intact, so only the commit is
    // repeated here, not body.
    for (int n = 0;; ++n) {
      try {
        transaction.commit();
        return;
      } catch (const DatabaseError& error) {
        if (!error.is_busy()) throw;
        pause_after_busy(error, n, false);
      }
    }
  });
}

// Closes the one connection of the whole process, which other LocalDB objects use as well. The
// next operation opens it again.
void LocalDB::close_connection() { close_process_connection(); }

// Goes through execute, so despite the name it accepts a single statement, and rows it yields are
// discarded.
void LocalDB::exec_script(std::string_view statement) {
  log_call(LogContract::Method, "LocalDB.exec_script", [&] { execute(statement); }, statement);
}

void LocalDB::delete_all_client_records() {
  log_call(LogContract::Method, "LocalDB.delete_all_client_records", [&] {
    in_transaction([&] {
      delete_jobs();
      delete_destinations();
      delete_connections();
      delete_job_credentials();
      delete_job_schedules();
      delete_job_destinations();
      delete_object_results();
    });
  });
}

// Empties the tables but keeps them in place. The list comes from sqlite_master, so tables this
// program does not know by name are emptied too.
void LocalDB::remove_all_database_data() {
  log_call(LogContract::Method, "LocalDB.remove_all_database_data", [&] {
    in_transaction([&] {
      // An underscore is a LIKE wildcard; the escape makes it literal, so only SQLite's own
      // sqlite_ tables are left out and not, say, one called sqliteXdata.
      auto tables = fetch_all(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
          "ORDER BY rowid");
      for (const auto& table : tables) {
        std::string name = table.text("name").value_or("");
        // The version row must survive: create_db_tables_and_update_db_version uses it to skip
        // migration steps that the remaining tables have already had.
        if (name == "DbVersion") continue;
        log_data("Delete table " + name);
        execute("DELETE FROM " + quoted_identifier(name));
      }
    });
  });
}

LocalDB& local_db_instanse() {
  static LocalDB instance;
  return instance;
}

}  // namespace dorvex
