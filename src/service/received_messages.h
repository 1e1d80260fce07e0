// The messages of a GetSimple reply (Data = {"Messages": [...]}), read defensively.
//
// Each element must be an object with an integer MessageId and MessageType; Data is the type's
// parameters as JSON text (an object or array given in its place is written back as text, null
// or absent gives ""); CreatedDateUtc is kept as the service wrote it. Elements that break these
// rules are not returned but listed in `rejected` with the reason, so one malformed message does
// not stop the others. A Data that is null, or whose Messages is null, holds no message; any
// other shape raises Error (MALFORMED_MESSAGE_LIST).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dorvex {

struct ReceivedMessage {
  std::int64_t message_id = 0;
  std::int64_t message_type = 0;
  std::string data;                              // JSON text of the parameters
  std::optional<std::string> created_date_utc;   // as sent (text), absent when null or missing
  std::string raw;                               // the whole message as JSON text
};

struct ReceivedMessages {
  std::vector<ReceivedMessage> messages;
  std::vector<std::string> rejected;  // one reason per element left out
};

ReceivedMessages parse_received_messages(const nlohmann::json& reply_data);

}  // namespace dorvex
