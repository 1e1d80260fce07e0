// Reading a received message: the handler parameters built from it, the order in which a batch
// is handled, and typed access to single parameters with clear errors for bad input.
//
// Handler parameters are one flat JSON object built in three layers, later layers overwriting
// earlier ones on equal keys: MessageId; every member of the parsed Data; every member of the
// message itself. So MessageId, MessageType, Data (the raw text) and CreatedDateUtc always keep
// the message's own values, whatever Data holds.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/received_messages.h"

namespace dorvex {

// The handler parameters of a message. Data that is empty, blank or JSON null adds nothing;
// Data that is not JSON, or JSON other than an object, raises Error (INVALID_MESSAGE_DATA).
nlohmann::json get_message_params(const ReceivedMessage& message);

// Sorts a batch by CreatedDateUtc, oldest first; a stable sort, so equal values keep the
// service's order. Two service time stamps ("/Date(ms)/") compare by their milliseconds, other
// texts as texts; messages without a creation time keep their order after all others.
void sort_messages_by_creation(std::vector<ReceivedMessage>& messages);

// True when params has the member and it is not null.
bool has_param(const nlohmann::json& params, std::string_view key);

// An integer given as a JSON integer or a decimal text; nothing when absent or null. Anything
// else raises Error (MESSAGE_PARAMETER_INVALID).
std::optional<std::int64_t> optional_integer_param(const nlohmann::json& params, std::string_view key);
// The same; absent or null raises Error (MESSAGE_PARAMETER_MISSING).
std::int64_t required_integer_param(const nlohmann::json& params, std::string_view key);

// A text member; absent or null raises MESSAGE_PARAMETER_MISSING, a non-text MESSAGE_PARAMETER_INVALID.
std::string required_text_param(const nlohmann::json& params, std::string_view key);

// A boolean given as true/false or as the text "true"/"false" in any case; absent or null raises
// MESSAGE_PARAMETER_MISSING, anything else MESSAGE_PARAMETER_INVALID.
bool required_flag_param(const nlohmann::json& params, std::string_view key);

// A document stored as text: a text as it is, an object or array as its JSON text, a number or
// boolean in its JSON form; nothing when absent or null.
std::optional<std::string> optional_document_param(const nlohmann::json& params, std::string_view key);

}  // namespace dorvex
