#include "destinations/token.h"

#include <map>
#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "util/cipher.h"
#include "util/dates.h"
#include "util/service_time.h"

namespace dorvex {

namespace {

constexpr std::int64_t kMarginSeconds = 10 * 60;

std::map<std::int64_t, TokenInfo>& token_cache() {
  static std::map<std::int64_t, TokenInfo> cache;
  return cache;
}

bool expired(const std::optional<DateTime>& expires_at, const DateTime& now) {
  return !expires_at || *expires_at < now;
}

}  // namespace

Token::Token(std::string access_token, std::optional<DateTime> expires_at, TokenSeams seams)
    : Token(std::nullopt, TokenInfo{std::move(access_token), expires_at}, nullptr, seams) {}

Token::Token(std::optional<std::int64_t> destination_id, TokenInfo info, RemoteServerRequest* service,
             TokenSeams seams)
    : destination_id_(destination_id), info_(std::move(info)), service_(service), seams_(seams) {
  register_secret(info_.access_token);
}

Token Token::from_destionation_id(std::int64_t destination_id, RemoteServerRequest& service, TokenSeams seams) {
  return Token(destination_id, TokenInfo{}, &service, seams);
}

DateTime Token::current_time() const {
  Clock& clock = seams_.clock ? *seams_.clock : system_clock_instance();
  return add_seconds(utc_from_epoch_milliseconds(epoch_milliseconds_now(clock)), kMarginSeconds);
}

std::string Token::value() {
  if (!destination_id_) return info_.access_token;
  if (info_.access_token.empty() || (info_.expires_at && *info_.expires_at < current_time())) {
    info_ = get_token(*destination_id_);
  }
  return info_.access_token;
}

std::optional<std::string> Token::renew_refused() {
  if (!destination_id_ || !service_) return std::nullopt;
  const std::string refused = info_.access_token;
  info_ = refresh_token_from_server(*destination_id_);
  if (info_.access_token == refused) return std::nullopt;
  return info_.access_token;
}

TokenInfo Token::get_token(std::int64_t destination_id) {
  return log_call(
      LogContract::Method, "Token.GetToken",
      [&] {
        auto it = token_cache().find(destination_id);
        if (it == token_cache().end() || expired(it->second.expires_at, current_time())) {
          return refresh_token_from_local_db(destination_id);
        }
        return it->second;
      },
      destination_id);
}

TokenInfo Token::refresh_token_from_local_db(std::int64_t destination_id) {
  return log_call(
      LogContract::Method, "Token.RefreshTokenFromLocalDb",
      [&] {
        LocalDB own_db;
        LocalDB& db = seams_.db ? *seams_.db : own_db;
        std::optional<TokenInfo> stored;
        if (auto row = db.get_token(destination_id)) {
          std::optional<std::string> token;
          try {
            token = decrypt_string(row->text("AccessToken"));
          } catch (const Error& error) {
            log_error(error, "The stored access token cannot be decrypted; it is fetched again");
          }
          std::optional<DateTime> expires_at;
          if (auto text = row->text("ExpiresAt")) expires_at = parse_known_date_time(*text);
          if (token && !token->empty() && !expired(expires_at, current_time())) {
            stored = TokenInfo{*token, expires_at};
          }
        }
        TokenInfo info = stored ? *stored : refresh_token_from_server(destination_id);
        token_cache()[destination_id] = info;
        return info;
      },
      destination_id);
}

TokenInfo Token::refresh_token_from_server(std::int64_t destination_id) {
  return log_call(
      LogContract::Method, "Token.RefreshTokenFromServer",
      [&] {
        if (!service_) throw Error(app_output("DBMS_OPERATION_NOT_SUPPORTED", "A fixed access token", "GetTokenInfo"));
        ReplyEnvelope reply = service_->get_token_info(get_agent_key(), destination_id);
        if (!reply.is_success) {
          if (reply.error_message.empty()) throw Error(app_output("SERVICE_REFUSED_WITHOUT_REASON", "GetTokenInfo"));
          throw Error(reply.error_message);
        }
        const nlohmann::json& data = reply.data();
        if (!data.is_object() || !data.contains("AccessToken") || !data["AccessToken"].is_string()) {
          throw Error(app_output("DESTINATION_BAD_TOKEN_REPLY", "no AccessToken text"));
        }
        TokenInfo info{data["AccessToken"].get<std::string>(), std::nullopt};
        register_secret(info.access_token);
        const nlohmann::json expires = data.contains("ExpiresAt") ? data["ExpiresAt"] : nlohmann::json();
        if (expires.is_null()) {
          // Without an expiry the token is good for a short while, and not worth storing.
          info.expires_at = add_seconds(current_time(), kMarginSeconds);
        } else {
          if (!expires.is_string()) throw Error(app_output("DESTINATION_BAD_TOKEN_REPLY", "ExpiresAt"));
          info.expires_at = get_time_from_milliseconds(expires.get<std::string>());
          LocalDB own_db;
          LocalDB& db = seams_.db ? *seams_.db : own_db;
          db.save_token(destination_id, encrypt_string(info.access_token).value_or(""), info.expires_at);
        }
        token_cache()[destination_id] = info;
        return info;
      },
      destination_id);
}

void Token::clear_cache() { token_cache().clear(); }

Token make_adapter_token(const DestinationSettings& settings, RemoteServerRequest& service, TokenSeams seams) {
  std::optional<std::string> fixed;
  if (auto* part = std::get_if<TokenDestinationSettings>(&settings.kind_settings)) fixed = part->access_token;
  const std::int64_t destination_id = settings.destination_id;
  if (destination_id <= 0) return Token(fixed.value_or(""), std::nullopt, seams);
  Token token = Token::from_destionation_id(destination_id, service, seams);
  if (!fixed) return token;
  try {
    token.value();
  } catch (const Error& error) {
    // The service has no token of its own for this destination yet: the document's one serves.
    if (std::string_view(error.what()).find("TVK:0034") == std::string_view::npos) throw;
    return Token(*fixed, std::nullopt, seams);
  }
  return token;
}

}  // namespace dorvex
