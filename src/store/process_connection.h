// The process's one open connection to the database file, reused by every LocalDB operation of
// the process. Each statement still commits at once; only the open handle is kept.
//
// Fork rule: a handle must never be used on both sides of a fork, and with a WAL-mode file even a
// fresh handle opened in a child is unsafe while an inherited one exists (SQLite's per-process lock
// bookkeeping would be copied from the parent and claim locks the child does not hold). So the
// handle is closed in the parent just before every fork() (a pthread_atfork handler) and reopened
// lazily afterwards on both sides. A fork that bypasses the handler is caught by comparing
// getpid(): the inherited handle is then abandoned, never closed, and a new one opened.
#pragma once

#include <string>

#include "store/sqlite_database.h"

namespace dorvex {

// The connection to path for this process, opened (and configured: busy time-out, synchronous
// NORMAL, no ATTACH, defensive mode) when there is none or when it belongs to another path or
// process.
SqliteDatabase& process_connection(const std::string& path);

// Closes the process's connection if one is open.
void close_process_connection();

// Busy time-out set on every connection: how long SQLite itself waits for a lock before the
// statement reports busy and the caller's retry loop takes over.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// Changes the busy time-out of this process's connections (the open one and later ones); tests
// use a short one to drive the retry loop.
void set_busy_timeout(int milliseconds);

}  // namespace dorvex
