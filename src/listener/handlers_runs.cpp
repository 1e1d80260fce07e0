// Handlers of messages that start work on the agent's own data: a job run ordered from the
// dashboard and the test of a destination. A job run happens inline in the batch process, which
// the run's registry row and title then stand for; the run answers the message itself once it
// has started.
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/run_codes.h"
#include "core/errors.h"
#include "destinations/destination.h"
#include "destinations/destination_kinds.h"
#include "destinations/local_transfer.h"
#include "engine/plain_job.h"
#include "listener/message_params.h"
#include "listener/server_message.h"
#include "log/log.h"
#include "util/files.h"
#include "util/names.h"
#include "util/working_area.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

// A member the service may send as an object or as the JSON text of one; anything else is left
// as it is, for the destination code to refuse.
json as_object(const json& value) {
  if (value.is_string()) {
    json parsed = json::parse(value.get<std::string>(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return value;
}

// A test that only fetches the server's key fingerprint: an FTP-kind destination whose
// parameters carry SkipTransferringTest reading "true" in any letter case.
bool is_fingerprint_only(const json& data) {
  const json& info = data.at("DestinationInfo");
  if (destination_type_of(info) != static_cast<std::int64_t>(DestinationKind::FTP)) return false;
  auto parameters = data.find("Parameters");
  if (parameters == data.end() || !parameters->is_object()) return false;
  auto skip = parameters->find("SkipTransferringTest");
  if (skip == parameters->end()) return false;
  if (skip->is_boolean()) return skip->get<bool>();
  return skip->is_string() && to_lower_ascii(skip->get<std::string>()) == "true";
}

// A new file, never through a link or over someone else's file.
void write_test_file(const std::string& path) {
  UniqueFd out = create_new_file(path, 0600);
  write_all(out.get(), "Test string", path);
  if (out.reset() != 0)
    throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "write", path, "the file cannot be written"));
}

}  // namespace

void ServerMessage::test_destination(const json& params) {
  std::string test_file;
  json answer = success_answer();
  try {
    json data = params;
    if (!has_param(data, "DestinationInfo")) throw Error(app_output("MESSAGE_PARAMETER_MISSING", "DestinationInfo"));
    data["DestinationInfo"] = as_object(data["DestinationInfo"]);
    if (has_param(data, "Parameters")) data["Parameters"] = as_object(data["Parameters"]);

    // The test file travels like a backup: from the working folder's private area to the
    // destination.
    const std::string folder = private_area(parse_working_dir(db_.get_working_dir()));
    const std::string name = get_file_name_for_test(clock_);
    test_file = folder + name;
    remove_file_or_dir({test_file});
    write_test_file(test_file);

    Destination destination(clock_);
    if (is_fingerprint_only(data)) {
      const std::string fingerprint = destination.test_sftp_destination(data);
      answer = json{{"DestinationInfo", data["DestinationInfo"]},
                    {"ResponseData", {{"ServerPublicKeyFingerprint", fingerprint}}},
                    {"IsSuccess", true},
                    {"Message", ""},
                    {"Error", nullptr}};
    } else {
      destination.test_destination(data, folder, name);
    }
    log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "ServerMessage.remove_test_file",
                             [&] { remove_file_or_dir({test_file}); });
  } catch (const std::exception& error) {
    if (!test_file.empty()) {
      log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "ServerMessage.remove_test_file",
                               [&] { remove_file_or_dir({test_file}); });
    }
    throw Error(app_output("FAILED_TEST_DEST", error.what()));
  }
  mark_message_as_read(params, answer);
}

void ServerMessage::run_job(const json& params) {
  JobRequest request;
  request.job_id = required_integer_param(params, "JobId");
  request.job_backup_type = "FULL";
  request.job_mode = backup_job_mode::MANUAL;
  request.message_id = optional_integer_param(params, "MessageId");
  request.is_console_mode = false;
  // The run answers the message as soon as it has started; an error after that answer is the
  // run's own (it is in the run's log and was reported), and must not become a second answer.
  bool answered = false;
  request.send_message = [this, &params, &answered](bool is_success, const std::string& text) {
    answered = true;
    mark_message_as_read(params, is_success ? success_answer() : failure_answer(text));
  };
  PlainJobSeams seams;
  seams.service = &service_;
  try {
    PlainJob(std::move(seams)).run_job(std::move(request));
  } catch (const std::exception& error) {
    if (!answered) throw;
    log_error(error, "The job failed after it answered its message");
  }
}

}  // namespace dorvex
