// The error of a failed SQLite call: what() is the library's own message text (so callers and the
// service see "no such table: Job", "database is locked", ...); code() is SQLite's extended result
// code, for the retry logic and for tests.
#pragma once

#include <string>

#include "core/errors.h"

namespace dorvex {

class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& text, int code) : Error(text), code_(code) {}
  int code() const { return code_; }
  int primary_code() const { return code_ & 0xff; }
  // A passing lock conflict with another connection: SQLITE_BUSY in any of its forms, or
  // SQLITE_PROTOCOL (WAL locks that kept changing under heavy contention).
  bool is_busy() const;

 private:
  int code_;
};

}  // namespace dorvex
