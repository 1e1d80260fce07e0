// Handlers of job and destination messages. The job, schedule, trigger and destination documents
// are stored as the service sent them (no parsing here); they are read when a job runs. Every
// record of a message is read and checked before the first write, so a malformed message changes
// nothing and gets the failure answer.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "listener/message_params.h"
#include "listener/server_message.h"
#include "util/cipher.h"

namespace dorvex {

namespace {

using nlohmann::json;

// The elements of a list parameter; nothing when absent or null. A list that is not an array,
// or an element that is not an object, is malformed input.
std::optional<std::vector<json>> list_param(const json& params, std::string_view key) {
  if (!has_param(params, key)) return std::nullopt;
  const json& list = params.at(std::string(key));
  if (!list.is_array()) throw Error(app_output("MESSAGE_PARAMETER_INVALID", key, "not a list"));
  std::vector<json> elements;
  for (const json& element : list) {
    if (!element.is_object()) throw Error(app_output("MESSAGE_PARAMETER_INVALID", key, "an element is not an object"));
    elements.push_back(element);
  }
  return elements;
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(); }
json integer_or_null(const std::optional<std::int64_t>& number) { return number ? json(*number) : json(); }

// Destination records as the store takes them; the access document holds the destination's
// credentials, so it never rests in the clear.
std::optional<std::vector<json>> destination_records(const json& params) {
  auto destinations = list_param(params, "Destinations");
  if (!destinations) return std::nullopt;
  std::vector<json> records;
  for (const json& destination : *destinations) {
    records.push_back(json{
        {"DestinationId", required_integer_param(destination, "DestinationId")},
        {"DestinationName", text_or_null(optional_document_param(destination, "DestinationName"))},
        {"DestinationType", integer_or_null(optional_integer_param(destination, "DestinationType"))},
        {"DestinationSettings", text_or_null(optional_document_param(destination, "DestinationSettings"))},
        {"AccessInfo", text_or_null(encrypt_string(optional_document_param(destination, "AccessInfo")))},
    });
  }
  return records;
}

struct JobDestinationLink {
  std::int64_t destination_id;
  std::optional<std::string> configuration;
  std::int64_t order;
};

}  // namespace

void ServerMessage::save_destinations(const json& params) {
  auto records = destination_records(params);
  if (!records) return;
  std::set<std::int64_t> saved;
  for (const json& record : *records) {
    db_.add_destination(record);
    saved.insert(record.at("DestinationId").get<std::int64_t>());
  }
  // The list is the job's whole set of destinations: links it no longer names go, and so does
  // a destination that no job links to any more.
  auto job_id = optional_integer_param(params, "JobId");
  if (!job_id) return;
  for (std::int64_t linked : db_.get_destinations_id(*job_id)) {
    if (saved.count(linked)) continue;
    db_.delete_job_destination_by_destination_id_and_job_id(linked, *job_id);
    if (db_.get_job_destinations_by_destination_id(linked).empty()) db_.delete_destination_by_id(linked);
  }
}

void ServerMessage::save_job(const json& params) {
  const auto job_id = optional_integer_param(params, "JobId");
  // Read everything first.
  std::vector<json> triggers;
  std::optional<json> job;
  std::vector<JobDestinationLink> links;
  if (job_id) {
    if (auto list = list_param(params, "JobTriggers")) {
      for (const json& trigger : *list) {
        triggers.push_back(json{{"JobId", *job_id},
                                {"TriggerId", required_integer_param(trigger, "TriggerId")},
                                {"TriggerTypeId", integer_or_null(optional_integer_param(trigger, "TriggerTypeId"))},
                                {"TriggerSettings", text_or_null(optional_document_param(trigger, "TriggerSettings"))},
                                {"Ord", integer_or_null(optional_integer_param(trigger, "Ord"))}});
      }
    }
    job = json{{"JobId", *job_id},
               {"JobName", text_or_null(optional_document_param(params, "JobName"))},
               {"JobInfo", text_or_null(optional_document_param(params, "JobInfo"))},
               {"JobVersion", params.value("JobVersion", json())},
               {"IsScheduled", params.value("IsScheduled", json(false))},
               {"ScheduleInfo", text_or_null(optional_document_param(params, "ScheduleInfo"))},
               {"JobCredentialsId", integer_or_null(optional_integer_param(params, "JobCredentialsId"))},
               {"MessageId", integer_or_null(optional_integer_param(params, "MessageId"))}};
    if (auto list = list_param(params, "JobDestinations")) {
      for (const json& link : *list) {
        links.push_back({required_integer_param(link, "DestinationId"), optional_document_param(link, "Configuration"),
                         optional_integer_param(link, "Ord").value_or(0)});
      }
    }
  }
  destination_records(params);  // checks the destinations before anything is written

  if (job_id) {
    db_.remove_job_trigger(*job_id);
    for (const json& trigger : triggers) db_.add_trigger(trigger);
    db_.add_job(*job);
  }
  save_destinations(params);
  for (const JobDestinationLink& link : links) {
    db_.add_job_destination(*job_id, link.destination_id, link.configuration, link.order);
  }
  mark_message_as_read(params, success_answer());
}

void ServerMessage::save_destination(const json& params) {
  save_destinations(params);
  mark_message_as_read(params, success_answer());
}

void ServerMessage::delete_job(const json& params) {
  const auto job_id = optional_integer_param(params, "JobId");
  const auto credentials_id = optional_integer_param(params, "JobCredentialsId");
  if (job_id) {
    db_.delete_job(*job_id);
    db_.remove_destination_and_job_destination(*job_id);
    db_.remove_job_trigger(*job_id);
    db_.remove_objects_backup_result_for_job(*job_id);
    db_.remove_test_dumps_checksum(*job_id);
  }
  if (credentials_id) db_.delete_job_credential_by_id(*credentials_id);
  mark_message_as_read(params, success_answer());
}

void ServerMessage::cancel_process(const json& params) { mark_message_as_read(params, success_answer()); }

void ServerMessage::check_temp_folder(const json& params) {
  const std::string path = required_text_param(params, "Path");
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(std::filesystem::status(path, error))) {
    throw Error(std::string(app_output("FAILED_CHECK_TEMP_FOLDER")));
  }
  mark_message_as_read(params, success_answer());
}

}  // namespace dorvex
