// The service's reply envelope: {"IsSuccess", "Data", "ErrorMessage", "IsConnectionError"}.
//
// parse_reply_envelope never throws and never trusts the body: a body that is not JSON, JSON
// that is not an object, a missing or wrongly typed member all give the local failure envelope
// (IsSuccess false, Data null, IsConnectionError false, ErrorMessage "Failed to make a request to
// remote server. " + what was wrong). Data is kept as a JSON value; include <nlohmann/json.hpp>
// where it is read.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <string_view>

namespace dorvex {

// Deepest nesting of arrays and objects accepted in a reply.
inline constexpr int MAX_REPLY_NESTING = 256;

class ReplyEnvelope {
 public:
  // A failure with an empty message and null data.
  ReplyEnvelope();
  ~ReplyEnvelope();
  ReplyEnvelope(const ReplyEnvelope& other);
  ReplyEnvelope& operator=(const ReplyEnvelope& other);
  ReplyEnvelope(ReplyEnvelope&&) noexcept;
  ReplyEnvelope& operator=(ReplyEnvelope&&) noexcept;

  static ReplyEnvelope success(const nlohmann::json& data);
  // The envelope of a request that failed locally, without another attempt:
  // "Failed to make a request to remote server. {error_text}".
  static ReplyEnvelope local_failure(std::string_view error_text);

  bool is_success = false;
  std::string error_message;
  bool is_connection_error = false;

  // Data; a JSON null when the reply had none.
  const nlohmann::json& data() const;
  void set_data(const nlohmann::json& data);

  // The envelope as JSON text with secrets (access tokens, keys, passwords) masked, for logs.
  std::string log_text() const;

 private:
  std::unique_ptr<nlohmann::json> data_;
};

std::ostream& operator<<(std::ostream& out, const ReplyEnvelope& envelope);

// value as JSON text for a log line, with the members that hold secrets (AccessToken,
// RefreshToken, AgentKey, ApplicationKey, SecretKey, Password, AccessInfo, Token) masked.
std::string masked_json_text(const nlohmann::json& value);

// The envelope of a 2xx reply body; never throws.
ReplyEnvelope parse_reply_envelope(std::string_view body);

}  // namespace dorvex
