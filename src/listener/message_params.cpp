#include "listener/message_params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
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

const json* find_param(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void throw_invalid(std::string_view key, const json& value) {
  std::string shown = value.dump(-1, ' ', false, json::error_handler_t::replace);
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

bool has_param(const json& params, std::string_view key) { return find_param(params, key) != nullptr; }

std::optional<std::int64_t> optional_integer_param(const json& params, std::string_view key) {
  const json* value = find_param(params, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
  }
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return number;
  }
  throw_invalid(key, *value);
}

std::int64_t required_integer_param(const json& params, std::string_view key) {
  auto value = optional_integer_param(params, key);
  if (!value) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  return *value;
}

std::string required_text_param(const json& params, std::string_view key) {
  const json* value = find_param(params, key);
  if (!value) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  if (!value->is_string()) throw_invalid(key, *value);
  return value->get<std::string>();
}

bool required_flag_param(const json& params, std::string_view key) {
  const json* value = find_param(params, key);
  if (!value) throw Error(app_output("MESSAGE_PARAMETER_MISSING", key));
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    std::string text = value->get<std::string>();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "true") return true;
    if (text == "false") return false;
  }
  throw_invalid(key, *value);
}

std::optional<std::string> optional_document_param(const json& params, std::string_view key) {
  const json* value = find_param(params, key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace dorvex
