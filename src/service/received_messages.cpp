#include "service/received_messages.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

using json = nlohmann::json;

std::optional<std::int64_t> whole_number(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

ReceivedMessages parse_received_messages(const json& reply_data) {
  ReceivedMessages result;
  if (reply_data.is_null()) return result;
  if (!reply_data.is_object()) throw Error(app_output("MALFORMED_MESSAGE_LIST", "Data is not an object"));
  auto list = reply_data.find("Messages");
  if (list == reply_data.end()) throw Error(app_output("MALFORMED_MESSAGE_LIST", "Data has no Messages"));
  if (list->is_null()) return result;
  if (!list->is_array()) throw Error(app_output("MALFORMED_MESSAGE_LIST", "Messages is not an array"));

  std::size_t index = 0;
  for (const auto& item : *list) {
    const std::string where = "message " + std::to_string(index++);
    if (!item.is_object()) {
      result.rejected.push_back(where + ": not an object");
      continue;
    }
    auto id = item.find("MessageId");
    auto type = item.find("MessageType");
    std::optional<std::int64_t> message_id = id == item.end() ? std::nullopt : whole_number(*id);
    std::optional<std::int64_t> message_type = type == item.end() ? std::nullopt : whole_number(*type);
    if (!message_id || !message_type) {
      result.rejected.push_back(where + ": MessageId and MessageType must be whole numbers");
      continue;
    }
    ReceivedMessage message;
    message.message_id = *message_id;
    message.message_type = *message_type;
    if (auto data = item.find("Data"); data != item.end() && !data->is_null()) {
      message.data = data->is_string() ? data->get<std::string>() : dump(*data);
    }
    if (auto created = item.find("CreatedDateUtc"); created != item.end() && !created->is_null()) {
      message.created_date_utc = created->is_string() ? created->get<std::string>() : dump(*created);
    }
    message.raw = dump(item);
    result.messages.push_back(std::move(message));
  }
  return result;
}

}  // namespace dorvex
