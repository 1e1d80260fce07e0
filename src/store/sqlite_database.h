// A thin RAII layer over the SQLite C API: one open database handle, one prepared statement, one
// write transaction. Private to the store: other subsystems go through LocalDB. Every failing call
// throws DatabaseError carrying the library's message. Nothing here retries; see busy_retry.h.
//
// Handles are not shared across fork(): see process_connection.h for the per-process handle.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "store/database_error.h"
#include "store/row.h"
#include "store/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dorvex {

class SqliteDatabase {
 public:
  // Opens (creating when missing) the file read-write. A missing file is first created empty
  // with mode 0600, so the database, its WAL and shared-memory files are readable by the owner
  // only (SQLite gives the side files the mode of the database file). Nothing is read yet, so
  // opening never changes an existing file.
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Runs a script of statements, each taking effect on its own (sqlite3_exec).
  void exec(std::string_view script);
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while an explicit transaction is open on this handle.
  bool in_transaction() const;

  // Gives up the handle without closing it: for a handle inherited across fork(), whose locks
  // belong to the parent. The handle stays reachable (not reported as a leak) and unused.
  void abandon();

  // Throws DatabaseError for rc when it is an error code, with this handle's message.
  void check(int rc) const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  // Prepares the first statement of sql; tail() is what follows it. A text holding only blanks
  // and comments gives an empty statement (empty() true; step() returns false at once).
  SqliteStatement(const SqliteDatabase& db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool empty() const { return stmt_ == nullptr; }
  std::string_view tail() const { return tail_; }

  // Binds params to ?1, ?2 ...; throws when the count differs from the statement's.
  void bind_all(std::span<const Param> params);
  // Steps once: true when a row is ready, false when the statement is done.
  bool step();
  // The current row, columns named as the select list names them.
  Row row() const;
  void reset();

 private:
  const SqliteDatabase& db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string_view tail_;
};

// BEGIN IMMEDIATE on construction (the write lock is taken at once, so a busy database shows
// here and not half-way through); rolled back on destruction unless commit() succeeded.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // COMMIT; when it meets a busy database the transaction stays open and the caller may retry.
  void commit();

 private:
  SqliteDatabase& db_;
  bool done_ = false;
};

}  // namespace dorvex
