/*
 * Converts a reply body into a ReplyEnvelope and renders envelopes as log text with secret members
 * masked. Parsing runs from cheap to specific checks: nesting depth, JSON syntax, top-level
 * object, then the type of each member; the first failure returns a local failure envelope. A null
 * Data is stored as an empty pointer, which data() turns back into a JSON null, so readers need no
 * null check. Text for logs is built from a masked copy, leaving the envelope itself unchanged.
 */
#include "service/reply_envelope.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/outside_values.h"
#include "log/log.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using json = nlohmann::json;

// data() returns a reference, so the null it hands out must outlive the call; a function-local
// static provides that.
const json& null_json() {
  static const json value;
  return value;
}

// Members whose values never reach a log line.
bool is_secret_member(std::string_view key) {
  // The comparison is exact and case-sensitive: "AgentKey" is masked, "agentKey" is not. A new
  // secret member of the service has to be added here.
  static constexpr std::string_view kSecret[] = {"AccessToken", "RefreshToken", "AgentKey", "ApplicationKey",
                                                 "SecretKey",   "Password",     "AccessInfo", "Token"};
  for (auto name : kSecret) {
    if (key == name) return true;
  }
  return false;
}

// Copies the value recursively, so secrets are found at any depth inside objects and arrays. A
// secret member is replaced whole, even when it holds an object or array. A null one stays null,
// so the log still shows that no value was there.
json masked(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = is_secret_member(it.key()) && !it.value().is_null() ? json(LOG_MASK) : masked(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(masked(item));
    return out;
  }
  return value;
}

// Nesting depth of a JSON text, outside strings; stops counting once past the limit.
bool nesting_within_limit(std::string_view text) {
  // Brackets inside strings do not count, so "[[[" as a text value adds no depth. The escaped flag
  // keeps a \" from ending the string early. With the limit at 256, the 257th open bracket returns
  // false. Mismatched brackets are not detected here; the JSON parser rejects those afterwards.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_REPLY_NESTING) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::string excerpt(std::string_view body) {
  std::string text = utf8_prefix(body, 80);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  // The replacement above swaps one byte for one byte, so a shorter text can only mean that the
  // body was cut, and only then are the dots added.
  return text.size() < body.size() ? text + "..." : text;
}

ReplyEnvelope bad_member(std::string_view name, std::string_view expected) {
  return ReplyEnvelope::local_failure(app_output("REPLY_BAD_MEMBER", name, expected));
}

}  // namespace

ReplyEnvelope::ReplyEnvelope() = default;
ReplyEnvelope::~ReplyEnvelope() = default;
ReplyEnvelope::ReplyEnvelope(ReplyEnvelope&&) noexcept = default;
ReplyEnvelope& ReplyEnvelope::operator=(ReplyEnvelope&&) noexcept = default;

ReplyEnvelope::ReplyEnvelope(const ReplyEnvelope& other)
    : is_success(other.is_success),
      error_message(other.error_message),
      is_connection_error(other.is_connection_error),
      data_(other.data_ ? std::make_unique<json>(*other.data_) : nullptr) {}

// The copy is completed before this object is touched, so if copying throws, the old contents
// remain. The final step uses the noexcept move assignment.
ReplyEnvelope& ReplyEnvelope::operator=(const ReplyEnvelope& other) {
  if (this != &other) {
    ReplyEnvelope copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ReplyEnvelope ReplyEnvelope::success(const json& data) {
  ReplyEnvelope envelope;
  envelope.is_success = true;
  envelope.set_data(data);
  return envelope;
}

ReplyEnvelope ReplyEnvelope::local_failure(std::string_view error_text) {
  ReplyEnvelope envelope;
  envelope.error_message = app_output("SERVICE_REQUEST_FAILED", error_text);
  return envelope;
}

const json& ReplyEnvelope::data() const { return data_ ? *data_ : null_json(); }

void ReplyEnvelope::set_data(const json& data) {
  // Null is stored as no pointer, so a null Data and one never set look the same to data() and to
  // the copy constructor.
  if (data.is_null()) {
    data_.reset();
  } else {
    data_ = std::make_unique<json>(data);
  }
}

std::string ReplyEnvelope::log_text() const {
  json out = json::object();
  out["IsSuccess"] = is_success;
  out["Data"] = masked(data());
  out["ErrorMessage"] = error_message;
  out["IsConnectionError"] = is_connection_error;
  // The replace handler substitutes invalid UTF-8; the default strict handler would throw, and
  // error_message can carry bytes taken from a broken reply body.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string masked_json_text(const json& value) {
  return masked(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::ostream& operator<<(std::ostream& out, const ReplyEnvelope& envelope) { return out << envelope.log_text(); }

ReplyEnvelope parse_reply_envelope(std::string_view body) {
  // Checked on the raw text before parsing, which also bounds the recursion of masked() when a
  // parsed reply is logged later.
  if (!nesting_within_limit(body)) return ReplyEnvelope::local_failure(app_output("REPLY_TOO_DEEP", MAX_REPLY_NESTING));
  // With exceptions off, a syntax error yields a discarded value, tested on the next line.
  json parsed = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return ReplyEnvelope::local_failure(app_output("REPLY_NOT_JSON", excerpt(body)));
  if (!parsed.is_object()) return ReplyEnvelope::local_failure(app_output("REPLY_NOT_OBJECT", excerpt(body)));

  ReplyEnvelope envelope;
  auto success = parsed.find("IsSuccess");
  // IsSuccess must be present and a real boolean: 1 or "true" is refused. Data must be present but
  // may be null, while ErrorMessage and IsConnectionError may be null or absent.
  if (success == parsed.end() || !success->is_boolean()) return bad_member("IsSuccess", "a boolean");
  auto data = parsed.find("Data");
  if (data == parsed.end()) return ReplyEnvelope::local_failure(app_output("REPLY_MISSING_MEMBER", "Data"));
  auto message = parsed.find("ErrorMessage");
  if (message != parsed.end() && !message->is_null() && !message->is_string()) {
    return bad_member("ErrorMessage", "a text");
  }
  auto connection = parsed.find("IsConnectionError");
  if (connection != parsed.end() && !connection->is_null() && !connection->is_boolean()) {
    return bad_member("IsConnectionError", "a boolean");
  }
  // The envelope is filled only after every check has passed, so a half-read reply is never
  // returned.
  envelope.is_success = success->get<bool>();
  envelope.set_data(*data);
  envelope.error_message = text_value(parsed, "ErrorMessage").value_or("");
  envelope.is_connection_error = strict_true(parsed, "IsConnectionError");
  return envelope;
}

}  // namespace dorvex
