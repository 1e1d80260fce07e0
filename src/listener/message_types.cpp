/*
 * Answers both questions about a type number by searching the header's constant tables, so an
 * unknown number gives false or nothing, never an error.
 */
#include "listener/message_types.h"

#include <algorithm>

namespace dorvex {

bool is_synchronous_message_type(std::int64_t type) {
  return std::find(SYNCHRONOUS_MESSAGE_TYPES.begin(), SYNCHRONOUS_MESSAGE_TYPES.end(), type) !=
         SYNCHRONOUS_MESSAGE_TYPES.end();
}

std::optional<std::string_view> message_type_key(std::int64_t type) {
  for (const MessageTypeInfo& info : MESSAGE_TYPES_CONSTS) {
    if (info.number == type) return info.key;
  }
  return std::nullopt;
}

}  // namespace dorvex
