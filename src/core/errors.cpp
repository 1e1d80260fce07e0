#include "core/errors.h"

#include "core/app_output.h"

namespace dorvex {

namespace {

std::string coded_text(const std::string& inner, std::string_view suffix, const std::vector<KnownError>& known) {
  std::string code = JobError::knowledge_base_error_code(suffix, known, inner);
  if (code.empty()) return inner;
  return JobError::error_message_with_code(code, inner);
}

const std::vector<KnownError>& mysqldump_known() {
  static const std::vector<KnownError> known{
      {"Unknown table 'COLUMN_STATISTICS'", 1001},
      {"Can't connect to local MySQL server through socket", 1002},
      {"to database 'information_schema'\" when using LOCK TABLES", 1003},
  };
  return known;
}

const std::vector<KnownError>& folder_known() {
  static const std::vector<KnownError> known{{"doesn't exist", 1001}};
  return known;
}

const std::vector<KnownError>& compress_known() {
  static const std::vector<KnownError> known{{"/bin/sh: zip: command not found", 1001}};
  return known;
}

}  // namespace

TimeoutError::TimeoutError() : Error(std::string(app_output("TIMEOUT"))) {}

const std::vector<KnownError>& JobError::job_known_errors() {
  static const std::vector<KnownError> known{{"Unknown table 'COLUMN_STATISTICS'", 1001}};
  return known;
}

JobError::JobError(const std::string& inner, std::string_view suffix, const std::vector<KnownError>& known)
    : Error(coded_text(inner, suffix, known)), inner_(inner) {}

std::string JobError::make_error_code_string(std::string_view suffix, int code) {
  return "[" + std::string(suffix) + ":" + std::to_string(code) + "]";
}

std::string JobError::knowledge_base_error_code(std::string_view suffix, const std::vector<KnownError>& known,
                                                std::string_view text) {
  int found = 0;
  int code = 0;
  for (const auto& k : known) {
    if (text.find(k.substring) != std::string_view::npos) {
      ++found;
      code = k.code;
    }
  }
  if (found != 1) return {};
  return make_error_code_string(suffix, code);
}

std::string JobError::error_message_with_code(std::string_view code, std::string_view text) {
  return std::string(code) + " " + std::string(text);
}

MySQLDumpError::MySQLDumpError(const std::string& inner) : JobError(inner, "MYSQLDUMP", mysqldump_known()) {}
FolderBackupError::FolderBackupError(const std::string& inner) : JobError(inner, "F-BAC", folder_known()) {}
CompressError::CompressError(const std::string& inner) : JobError(inner, "COMPRESS", compress_known()) {}

}  // namespace dorvex
