// Token: an OAuth access token for the Dropbox, Google Drive and OneDrive adapters, either fixed
// or fetched for a destination from three levels: the process cache, the local database's
// DestinationAccessTokens table (stored encrypted) and the service (OAuth2 GetTokenInfo).
//
// Expiries are UTC times. A token counts as expired 10 minutes before its expiry (current_time()
// is "now + 10 minutes"), so a transfer never starts with a token about to lapse. A token from
// the service without an expiry is used for 20 minutes from now and not stored. The cache is per
// process; processes share tokens only through the table, the last writer winning.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

// Collaborators of the lookups; a null pointer means the real one.
struct TokenSeams {
  Clock* clock = nullptr;
  LocalDB* db = nullptr;
  RemoteServerRequest* service = nullptr;
};

struct TokenInfo {
  std::string access_token;
  std::optional<DateTime> expires_at;  // UTC
};

class Token {
 public:
  // A fixed token: never refreshed when it has no expiry.
  explicit Token(std::string access_token, std::optional<DateTime> expires_at = std::nullopt,
                 TokenSeams seams = {});

  // A token fetched on first use for the destination.
  static Token from_destionation_id(std::int64_t destination_id, TokenSeams seams = {});

  // The current access token text, fetched or refreshed as needed. Throws Error with the
  // service's text when the service refuses it.
  std::string value();

  const std::optional<DateTime>& expires_at() const { return info_.expires_at; }
  std::optional<std::int64_t> destination_id() const { return destination_id_; }

  // The three lookup levels; each fills the process cache.
  TokenInfo get_token(std::int64_t destination_id);
  TokenInfo refresh_token_from_local_db(std::int64_t destination_id);
  TokenInfo refresh_token_from_server(std::int64_t destination_id);

  // UTC now plus 10 minutes: the instant expiries are compared with.
  DateTime current_time() const;

  // Forgets every cached token of this process.
  static void clear_cache();

 private:
  Token(std::optional<std::int64_t> destination_id, TokenInfo info, TokenSeams seams);

  std::optional<std::int64_t> destination_id_;
  TokenInfo info_;
  TokenSeams seams_;
};

// The token of a Dropbox, Google Drive or OneDrive adapter built from its settings record: for a
// DestinationId above 0 a token fetched for that destination, else the fixed AccessToken of the
// record. When the record also has an AccessToken the value is fetched at once; a refusal whose
// text holds "TVK:0034" then falls back to the record's fixed AccessToken, any other error
// propagates.
Token make_adapter_token(const nlohmann::json& settings, TokenSeams seams = {});

}  // namespace dorvex
