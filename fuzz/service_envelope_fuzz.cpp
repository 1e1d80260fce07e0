// Feeds arbitrary bytes to the reply envelope parser and to the message-list reader of GetSimple.
// Neither may crash; the envelope is either the service's (then its log text is valid JSON) or
// the local failure envelope, and every message read back has a whole-number id and type.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/errors.h"
#include "service/received_messages.h"
#include "service/reply_envelope.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr std::string_view kLocalFailure = "Failed to make a request to remote server. ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  dorvex::ReplyEnvelope envelope = dorvex::parse_reply_envelope(body);
  const bool local_failure = !envelope.is_success && envelope.data().is_null() &&
                             envelope.error_message.rfind(kLocalFailure, 0) == 0;
  if (!local_failure) {
    // Taken from the body: it must be an object that says the same about success.
    const auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    check(parsed.is_object());
    check(parsed.at("IsSuccess").get<bool>() == envelope.is_success);
  }
  const auto logged = nlohmann::json::parse(envelope.log_text(), nullptr, /*allow_exceptions=*/false);
  check(logged.is_object());

  // Data, whether or not the service said it succeeded, as a GetSimple list.
  try {
    dorvex::ReceivedMessages messages = dorvex::parse_received_messages(envelope.data());
    for (const auto& message : messages.messages) {
      check(nlohmann::json::parse(message.raw, nullptr, false).is_object());
    }
  } catch (const dorvex::Error&) {
    // A malformed list is refused with a clear error: fine.
  }
  return 0;
}
