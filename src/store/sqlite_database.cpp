/*
 * Wraps a SQLite handle, a prepared statement and a write transaction in objects that release
 * them, and turns error codes into DatabaseError. A statement is prepared on an open database,
 * gets its values through bind_all(), and is then read by calling step() and, while that returns
 * true, row(). Statements and transactions keep a reference to their database, so it must outlive
 * them.
 */
#include "store/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/app_output.h"

namespace dorvex {

namespace {

// NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use one handle
// at the same time.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

// Handles given up after a fork; kept here so they stay reachable for the process's lifetime.
std::vector<sqlite3*>& abandoned_handles() {
  static auto* handles = new std::vector<sqlite3*>();  // never destroyed: used until exit
  return *handles;
}

void create_private_file(const std::string& path) {
  // O_EXCL leaves an existing file and its mode untouched.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // EEXIST: the file is there already; other failures show when SQLite opens the path.
}

}  // namespace

// SQLITE_PROTOCOL counts as busy because it reports a lost race for the WAL locks, which can pass
// like any other lock conflict.
bool DatabaseError::is_busy() const { return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_PROTOCOL; }

SqliteDatabase::SqliteDatabase(const std::string& path) : path_(path) {
  create_private_file(path);
  int rc = sqlite3_open_v2(path.c_str(), &db_, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle that has to be closed. The message is copied first,
    // since its text belongs to that handle.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError(app_output("STORE_OPEN_FAILED", path, message), rc);
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() {
  if (db_) sqlite3_close_v2(db_);
}

void SqliteDatabase::check(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw DatabaseError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

void SqliteDatabase::exec(std::string_view script) {
  std::string text(script);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  // SQLite allocates the message, so it is freed with sqlite3_free, also when the throw below
  // leaves the function.
  std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
  if (rc != SQLITE_OK) {
    throw DatabaseError(message ? message : sqlite3_errstr(rc), sqlite3_extended_errcode(db_));
  }
}

std::int64_t SqliteDatabase::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t SqliteDatabase::changes() const { return sqlite3_changes64(db_); }

bool SqliteDatabase::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteDatabase::abandon() {
  if (db_) abandoned_handles().push_back(db_);
  db_ = nullptr;
}

SqliteStatement::SqliteStatement(const SqliteDatabase& db, std::string_view sql) : db_(db) {
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  db.check(rc);
  // The tail is a view into the caller's text, which must stay alive while it is used. For "SELECT
  // 1; SELECT 2" it starts at offset 9, just after the semicolon.
  if (tail) tail_ = sql.substr(static_cast<std::size_t>(tail - sql.data()));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

// SQLite numbers parameters from 1, so params[0] goes to ?1. SQLITE_TRANSIENT makes SQLite copy
// texts and blobs, which lets params go away before step(). A statement that has been stepped
// needs reset() before it is bound again.
void SqliteStatement::bind_all(std::span<const Param> params) {
  int expected = stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
  if (static_cast<int>(params.size()) != expected) {
    throw DatabaseError(app_output("STORE_PARAMETER_COUNT", expected, params.size()), SQLITE_RANGE);
  }
  for (int i = 0; i < expected; ++i) {
    const Value& value = params[static_cast<std::size_t>(i)].value();
    int index = i + 1;
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (auto v = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *v);
    } else if (auto v = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt_, index, *v);
    } else if (auto v = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text64(stmt_, index, v->data(), v->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto v = std::get_if<Blob>(&value)) {
      rc = sqlite3_bind_blob64(stmt_, index, v->bytes.data(), v->bytes.size(), SQLITE_TRANSIENT);
    }
    db_.check(rc);
  }
}

bool SqliteStatement::step() {
  if (!stmt_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.check(rc);
  return false;
}

// Valid only after step() returned true. Texts and blobs are copied with their byte length, so
// embedded zero bytes survive and the row outlives the next step().
Row SqliteStatement::row() const {
  Row row;
  int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    Value value;
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        value = static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
        break;
      case SQLITE_FLOAT:
        value = sqlite3_column_double(stmt_, i);
        break;
      case SQLITE_TEXT: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        value = std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
        break;
      }
      case SQLITE_BLOB: {
        auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
        // SQLite gives a null pointer for a blob of length zero; it becomes an empty Blob, not
        // NULL.
        value = Blob{data ? std::string(data, size) : std::string()};
        break;
      }
      default:
        break;
    }
    row.set(name ? name : "", std::move(value));
  }
  return row;
}

void SqliteStatement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  // Some errors make SQLite roll back by itself, hence the in_transaction() test. The raw call
  // ignores its result because a destructor must not throw.
  if (!done_ && db_.in_transaction()) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  // Reached only when COMMIT succeeded; otherwise the destructor still rolls back.
  done_ = true;
}

}  // namespace dorvex
