/*
 * Turns the Data of a message reply into two lists: usable messages, and reasons for the elements
 * left out. The shape of the whole is checked first and a wrong one throws, while a fault inside
 * one element costs only that element. Both lists keep the order of the reply.
 */
#include "service/received_messages.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"

namespace dorvex {

namespace {

using json = nlohmann::json;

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
    // The index advances for rejected elements too, so it is the zero-based place in the reply: if
    // the second of three is bad, its reason starts with "message 1".
    const std::string where = "message " + std::to_string(index++);
    if (!item.is_object()) {
      result.rejected.push_back(where + ": not an object");
      continue;
    }
    std::optional<std::int64_t> message_id = integer_value(item, "MessageId");
    std::optional<std::int64_t> message_type = integer_value(item, "MessageType");
    if (!message_id || !message_type) {
      result.rejected.push_back(where + ": MessageId and MessageType must be whole numbers");
      continue;
    }
    ReceivedMessage message;
    message.message_id = *message_id;
    message.message_type = *message_type;
    // Without a text for Data the field keeps its empty default, and the message is still
    // accepted.
    if (auto data = document_text(item, "Data")) message.data = std::move(*data);
    message.created_date_utc = document_text(item, "CreatedDateUtc");
    message.raw = json_text(item);
    result.messages.push_back(std::move(message));
  }
  return result;
}

}  // namespace dorvex
