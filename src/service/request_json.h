// Helpers of the service client's own files for building request bodies. Bodies are ordered
// JSON objects, so a body on the wire lists its members in the order the service documents them.
// Internal to src/service: it pulls in the full JSON library.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.h"
#include "service/service_address.h"

namespace dorvex::service_json {

using OrderedJson = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in a text is replaced rather than refused.
inline std::string text_of(const OrderedJson& body) {
  return body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The value, or JSON null when absent.
template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, std::string_view>) {
    return std::string(*value);
  } else {
    return *value;
  }
}

// An ordered copy of a JSON value (the caller's documents are plain nlohmann::json).
inline OrderedJson ordered(const nlohmann::json& value) {
  return OrderedJson::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace dorvex::service_json

namespace dorvex {

// The shorthands every operation file of RemoteServerRequest uses.
namespace service_requests {
using service_json::OrderedJson;
using service_json::text_of;
namespace names = service_names;
inline constexpr LogContract kMethod = LogContract::Method;
inline constexpr LogContract kOnlyException = LogContract::OnlyException;
}  // namespace service_requests

}  // namespace dorvex
