#include "store/process_connection.h"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace dorvex {

namespace {

struct CachedConnection {
  std::unique_ptr<SqliteDatabase> db;
  pid_t owner = 0;
  int busy_timeout_ms = BUSY_TIMEOUT_MS;
};

CachedConnection& cached() {
  static auto* connection = new CachedConnection();  // outlives static destructors of callers
  return *connection;
}

void close_before_fork() { cached().db.reset(); }

// At exit the process's own handle is closed (the last one to close folds the WAL back into the
// file); an inherited one is left alone.
void close_at_exit() {
  auto& connection = cached();
  if (connection.db && connection.owner != getpid()) connection.db->abandon();
  connection.db.reset();
}

void register_fork_handler() {
  static const bool registered = [] {
    pthread_atfork(&close_before_fork, nullptr, nullptr);
    std::atexit(&close_at_exit);
    return true;
  }();
  (void)registered;
}

std::unique_ptr<SqliteDatabase> open_configured(const std::string& path) {
  auto db = std::make_unique<SqliteDatabase>(path);
  sqlite3* handle = db->handle();
  sqlite3_busy_timeout(handle, cached().busy_timeout_ms);
  // The store never attaches other files; refusing ATTACH keeps a statement that arrives from
  // outside (the service's maintenance statement) from creating files elsewhere on the disk.
  sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // WAL with synchronous NORMAL: a commit is one append to the log, no fsync; a power cut may
  // lose the last commits but never corrupts the file. Without WAL (a file not yet migrated)
  // NORMAL still syncs at the critical moments.
  db->exec("PRAGMA synchronous=NORMAL");
  return db;
}

}  // namespace

SqliteDatabase& process_connection(const std::string& path) {
  register_fork_handler();
  auto& connection = cached();
  pid_t self = getpid();
  if (connection.db && connection.owner != self) {
    connection.db->abandon();
    connection.db.reset();
  }
  if (connection.db && connection.db->path() != path) connection.db.reset();
  if (!connection.db) {
    connection.db = open_configured(path);
    connection.owner = self;
  }
  return *connection.db;
}

void close_process_connection() { cached().db.reset(); }

void set_busy_timeout(int milliseconds) {
  auto& connection = cached();
  connection.busy_timeout_ms = milliseconds;
  if (connection.db && connection.owner == getpid()) sqlite3_busy_timeout(connection.db->handle(), milliseconds);
}

}  // namespace dorvex
