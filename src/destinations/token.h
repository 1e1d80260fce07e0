// Token: an OAuth access token for the Dropbox, Google Drive and OneDrive adapters, either fixed
// or fetched for a destination from three levels: the process cache, the local database's
// DestinationAccessTokens table (stored encrypted) and the service (OAuth2 GetTokenInfo), through
// the service client its owner passes in.
//
// Expiries are UTC times. A token counts as expired 10 minutes before its expiry (current_time()
// is "now + 10 minutes"), so a transfer never starts with a token about to lapse. A token from
// the service without an expiry is used for 20 minutes from now and not stored. The cache is per
// process; processes share tokens only through the table, the last writer winning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "destinations/destination_settings.h"
#include "util/clock.h"
#include "util/date_time.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

// Collaborators of the lookups; a null pointer means the real one.
struct TokenSeams {
  Clock* clock = nullptr;
  LocalDB* db = nullptr;
};

struct TokenInfo {
  std::string access_token;
  std::optional<DateTime> expires_at;  // UTC
};

class Token {
 public:
  // A fixed token: never refreshed, never asks the service.
  explicit Token(std::string access_token, std::optional<DateTime> expires_at = std::nullopt,
                 TokenSeams seams = {});

  // A token fetched on first use for the destination; service: the client GetTokenInfo goes
  // through, which must outlive the token.
  static Token from_destionation_id(std::int64_t destination_id, RemoteServerRequest& service, TokenSeams seams = {});

  // The current access token text, fetched or refreshed as needed. Throws Error with the
  // service's text when the service refuses it.
  std::string value();

  // The provider refused the current value before its expiry (revoked, replaced): asks the service
  // for a new token, skipping the cache and the local table that hold the refused one, and returns
  // its text. nullopt when there is nothing newer: a fixed token, or the service answers the same
  // text; the caller then fails with the provider's refusal. Throws as value() does.
  std::optional<std::string> renew_refused();

  const std::optional<DateTime>& expires_at() const { return info_.expires_at; }
  std::optional<std::int64_t> destination_id() const { return destination_id_; }

  // The three lookup levels; each fills the process cache. Error for a fixed token (it has no
  // service to ask).
  TokenInfo get_token(std::int64_t destination_id);
  TokenInfo refresh_token_from_local_db(std::int64_t destination_id);
  TokenInfo refresh_token_from_server(std::int64_t destination_id);

  // UTC now plus 10 minutes: the instant expiries are compared with.
  DateTime current_time() const;

  // Forgets every cached token of this process.
  static void clear_cache();

 private:
  Token(std::optional<std::int64_t> destination_id, TokenInfo info, RemoteServerRequest* service, TokenSeams seams);

  std::optional<std::int64_t> destination_id_;
  TokenInfo info_;
  RemoteServerRequest* service_;  // null for a fixed token
  TokenSeams seams_;
};

// The token of a Dropbox, Google Drive or OneDrive adapter built from its settings: for a
// destination_id above 0 a token fetched for that destination through service, else the fixed
// access token of the settings' TokenDestinationSettings ("" without one). When the settings also
// have an access token the value is fetched at once; a refusal whose text holds "TVK:0034" then
// falls back to the settings' fixed token, any other error propagates.
Token make_adapter_token(const DestinationSettings& settings, RemoteServerRequest& service, TokenSeams seams = {});

}  // namespace dorvex
