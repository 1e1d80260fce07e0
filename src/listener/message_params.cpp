#include "listener/message_params.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "util/service_time.h"

namespace dorvex {

namespace {

using nlohmann::json;

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The message's Data parsed; an empty object when there is nothing to parse.
json parse_data(const ReceivedMessage& message) {
  if (is_blank(message.data)) return json::object();
  json data = json::parse(message.data, nullptr, false);
  if (data.is_discarded()) throw Error(app_output("INVALID_MESSAGE_DATA", "it is not valid JSON"));
  if (data.is_null()) return json::object();
  if (!data.is_object()) throw Error(app_output("INVALID_MESSAGE_DATA", "it is JSON of another kind"));
  return data;
}

// Raised for a parameter that is present but of no use; shows the value it had.
[[noreturn]] void throw_invalid(const json& params, std::string_view key) {
  std::string shown = json_text(params.at(key));
  if (shown.size() > 80) shown = shown.substr(0, 80) + "...";
  throw Error(app_output("MESSAGE_PARAMETER_INVALID", key, shown));
}

// Sort key of a creation time: milliseconds when it is a service time stamp.
struct CreationKey {
  bool present = false;
  bool is_stamp = false;
  std::int64_t milliseconds = 0;
  std::string text;
};

CreationKey creation_key(const ReceivedMessage& message) {
  CreationKey key;
  if (!message.created_date_utc) return key;
  key.present = true;
  key.text = *message.created_date_utc;
  try {
    key.milliseconds = parse_service_time_stamp(key.text);
    key.is_stamp = true;
  } catch (const std::exception&) {
    key.is_stamp = false;
  }
  return key;
}

bool earlier(const CreationKey& a, const CreationKey& b) {
  if (a.present != b.present) return a.present;  // messages without a time go last
  if (!a.present) return false;
  // Stamps among themselves by their count; a stamp and a plain text (or two texts) as texts,
  // which keeps the order total.
  if (a.is_stamp && b.is_stamp) return a.milliseconds < b.milliseconds;
  if (a.is_stamp != b.is_stamp) return a.is_stamp;
  return a.text < b.text;
}

}  // namespace

json get_message_params(const ReceivedMessage& message) {
  json params = json::object();
  params["MessageId"] = message.message_id;
  const json data = parse_data(message);
  for (auto& [key, value] : data.items()) params[key] = value;
  json own = json::parse(message.raw, nullptr, false);
  if (own.is_object()) {
    for (auto& [key, value] : own.items()) params[key] = value;
  }
  // The values the dispatcher went by, whatever the raw text held.
  params["MessageId"] = message.message_id;
  params["MessageType"] = message.message_type;
  params["Data"] = message.data;
  return params;
}

void sort_messages_by_creation(std::vector<ReceivedMessage>& messages) {
  std::vector<std::pair<CreationKey, ReceivedMessage>> keyed;
  keyed.reserve(messages.size());
  for (ReceivedMessage& message : messages) {
    CreationKey key = creation_key(message);
    keyed.emplace_back(std::move(key), std::move(message));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return earlier(a.first, b.first); });
  messages.clear();
  for (auto& entry : keyed) messages.push_back(std::move(entry.second));
}

bool has_param(const json& params, std::string_view key) { return has_value(params, key); }

std::optional<std::int64_t> optional_integer_param(const json& params, std::string_view key) {
  if (!has_value(params, key)) return std::nullopt;
  auto value = integer_or_decimal_text(params, key);
  if (!value) throw_invalid(params, key);
  return value;
}

std::int64_t required_integer_param(const json& params, std::string_view key) {
  auto value = optional_integer_param(params, key);
  if (!value) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  return *value;
}

std::string required_text_param(const json& params, std::string_view key) {
  if (!has_value(params, key)) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  auto value = text_value(params, key);
  if (!value) throw_invalid(params, key);
  return *value;
}

bool required_flag_param(const json& params, std::string_view key) {
  if (!has_value(params, key)) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  auto value = true_false_word(params, key);
  if (!value) throw_invalid(params, key);
  return *value;
}

std::optional<std::string> optional_document_param(const json& params, std::string_view key) {
  return document_text(params, key);
}

}  // namespace dorvex
