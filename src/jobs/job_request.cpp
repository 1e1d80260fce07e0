/*
 * Turns a JSON object into a JobRequest, testing job id, backup type, mode and message id in that
 * order, so the first bad key is the one reported. Those four throw when wrong, while JobInfo and
 * the two flags count as absent when their type is wrong. send_message stays empty.
 */
#include "jobs/job_request.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

[[noreturn]] void bad_request(std::string_view key, const json& value) {
  throw Error(app_output("JOB_BAD_REQUEST", key, utf8_prefix(value.dump(), 100)));
}

// A whole number given as a JSON integer or a decimal text; any other value refuses the request.
std::optional<std::int64_t> whole_number(const json& map, std::string_view key) {
  if (!has_value(map, key)) return std::nullopt;
  // Nullopt means absent to the caller; a present value that reads as no number throws here.
  if (auto number = integer_or_signed_text(map, key)) return number;
  bad_request(key, map.at(key));
}

}  // namespace

bool is_job_backup_type(std::string_view word) {
  return word == FULL_BACKUP_CONST || word == DIFF_BACKUP_CONST || word == LOG_BACKUP_CONST || word == INC_BACKUP_CONST;
}

JobRequest job_request_from_json(const json& map) {
  if (!map.is_object()) bad_request("JobId", map);
  JobRequest request;
  auto job_id = whole_number(map, "JobId");
  if (!job_id) bad_request("JobId", nullptr);
  request.job_id = *job_id;

  auto type = map.find("JobBackupType");
  // The order of tests matters: the end iterator must not be dereferenced, and get would throw its
  // own type error for a non-string.
  if (type == map.end() || !type->is_string() || !is_job_backup_type(type->get<std::string>())) {
    bad_request("JobBackupType", type == map.end() ? json(nullptr) : *type);
  }
  request.job_backup_type = type->get<std::string>();

  auto mode = whole_number(map, "JobMode");
  // The range is tested on 64 bits, before the cast to int: 4294967297 is refused instead of
  // narrowing to 1.
  if (!mode || *mode < backup_job_mode::MANUAL || *mode > backup_job_mode::CLI) {
    bad_request("JobMode", map.value("JobMode", json(nullptr)));
  }
  request.job_mode = static_cast<int>(*mode);

  auto info = map.find("JobInfo");
  if (info != map.end() && info->is_string()) request.job_info = info->get<std::string>();
  request.message_id = whole_number(map, "MessageId");
  auto console = map.find("IsConsoleMode");
  if (console != map.end() && console->is_boolean()) request.is_console_mode = console->get<bool>();
  auto maintenance = map.find("IsMaintenanceJob");
  request.is_maintenance_job = maintenance != map.end() && maintenance->is_boolean() && maintenance->get<bool>();
  return request;
}

}  // namespace dorvex
