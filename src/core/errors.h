// The agent's error types. Every failure is an exception derived from Error whose what() is the
// message the user or the service sees (texts come from the APP_OUTPUT table).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvex {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// Outcomes of the updater that end its run quietly; their text is empty by design.
class UpdateIsNotPossibleNow : public Error {
 public:
  explicit UpdateIsNotPossibleNow(const std::string& = {}) : Error("") {}
};
class UpdateIsActual : public Error {
 public:
  explicit UpdateIsActual(const std::string& = {}) : Error("") {}
};
class AutoUpdateIsDisabled : public Error {
 public:
  explicit AutoUpdateIsDisabled(const std::string& = {}) : Error("") {}
};
class JobDoubleRun : public Error {
 public:
  explicit JobDoubleRun(const std::string& = {}) : Error("") {}
};
class DestinationFileDoesNotExist : public Error {
 public:
  explicit DestinationFileDoesNotExist(const std::string& = {}) : Error("") {}
};

// No agent is registered, or the service reports it as inactive.
class UnregisterAgent : public Error {
 public:
  explicit UnregisterAgent(const std::string& value = {}) : Error(value) {}
};

// A console failure whose exit_code becomes the program's exit status.
class ConsoleCommandError : public Error {
 public:
  explicit ConsoleCommandError(const std::string& value = {}, int exit_code = 0)
      : Error(value), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// An attempt outlived its time-out (what(): "Timeout exception! ").
class TimeoutError : public Error {
 public:
  TimeoutError();
};

// An HTTP reply with status 400 or above; the retry policy reads the status.
class HttpStatusError : public Error {
 public:
  HttpStatusError(int status, const std::string& text, std::string body = {})
      : Error(text), status_(status), body_(std::move(body)) {}
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_;
  std::string body_;
};

// Job errors: the text gains "[SUFFIX:code] " when exactly one known failure substring occurs.
struct KnownError {
  std::string_view substring;
  int code;
};

class JobError : public Error {
 public:
  explicit JobError(const std::string& inner) : JobError(inner, "JOB", job_known_errors()) {}
  const std::string& inner_text() const { return inner_; }

  static std::string make_error_code_string(std::string_view suffix, int code);
  // The code string when exactly one known substring occurs in text, else empty.
  static std::string knowledge_base_error_code(std::string_view suffix, const std::vector<KnownError>& known,
                                               std::string_view text);
  static std::string error_message_with_code(std::string_view code, std::string_view text);

 protected:
  JobError(const std::string& inner, std::string_view suffix, const std::vector<KnownError>& known);

 private:
  static const std::vector<KnownError>& job_known_errors();
  std::string inner_;
};

class MySQLDumpError : public JobError {
 public:
  explicit MySQLDumpError(const std::string& inner);
};
class FolderBackupError : public JobError {
 public:
  explicit FolderBackupError(const std::string& inner);
};
class CompressError : public JobError {
 public:
  explicit CompressError(const std::string& inner);
};

}  // namespace dorvex
