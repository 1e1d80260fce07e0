// Token against the service emulator and a private local database: the three lookup levels,
// expiry margins, tokens without expiry, refusals and stored tokens that cannot be used.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "core/errors.h"
#include "destinations/token.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/counting_transport.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "test_clock.h"
#include "util/cipher.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kDestination = 12;

class TokenTest : public ::testing::Test {
 protected:
  TokenTest() {
    Token::clear_cache();
    agent_settings() = AgentSettings{};
    db.create_db_tables_and_update_db_version();
  }
  ~TokenTest() override {
    Token::clear_cache();
    agent_settings() = AgentSettings{};
  }

  void SetUp() override {
    RemoteServerRequest client;
    nlohmann::json account = emulator.create_account("acme");
    ReplyEnvelope reply = client.register_agent(account.at("SecretKey").get<std::string>(), "db1",
                                                nlohmann::json::object(), AgentVersion{1, 0, 0}, "session-1");
    ASSERT_TRUE(reply.is_success) << reply.error_message;
    agent_settings().agent_key = reply.data().at("AgentKey").get<std::string>();
  }

  TokenSeams seams() { return TokenSeams{&clock, &db}; }
  std::size_t service_calls() const { return emulator.calls("GetTokenInfo").size(); }
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  DateTime utc_in(std::chrono::minutes from_now) const {
    return utc_from_epoch_milliseconds(now_ms() + std::chrono::milliseconds(from_now).count());
  }

  // The destination settings of a token kind.
  static DestinationSettings token_settings(std::int64_t destination_id, std::optional<std::string> access_token) {
    DestinationSettings settings;
    settings.destination_type = 4;
    settings.destination_id = destination_id;
    settings.kind_settings = TokenDestinationSettings{std::move(access_token)};
    return settings;
  }

  testing::TempAppDir app;
  testing::ServiceEmulator emulator;
  LocalDB db;
  testing::ShiftedClock clock;
  RemoteServerRequest service;
};

TEST_F(TokenTest, FetchedFromTheServiceStoredEncryptedThenCached) {
  std::int64_t expires_ms = now_ms() + 2 * 3600 * 1000;
  emulator.add_token(kDestination, "tok-A", expires_ms);

  Token token = Token::from_destionation_id(kDestination, service, seams());
  EXPECT_EQ("tok-A", token.value());
  EXPECT_EQ(1u, service_calls());
  ASSERT_TRUE(token.expires_at());
  EXPECT_EQ(utc_from_epoch_milliseconds(expires_ms), *token.expires_at());

  auto row = db.get_token(kDestination);
  ASSERT_TRUE(row);
  std::string stored = row->text("AccessToken").value();
  EXPECT_EQ(std::string::npos, stored.find("tok-A"));
  EXPECT_EQ("tok-A", decrypt_string(stored).value());

  // Another adapter of this process: from the cache. A fresh process: from the local database.
  EXPECT_EQ("tok-A", Token::from_destionation_id(kDestination, service, seams()).value());
  Token::clear_cache();
  EXPECT_EQ("tok-A", Token::from_destionation_id(kDestination, service, seams()).value());
  EXPECT_EQ(1u, service_calls());
}

TEST_F(TokenTest, StoredTokenExpiringWithinTenMinutesIsFetchedAgain) {
  db.save_token(kDestination, encrypt_string("stale").value(), utc_in(5min));
  emulator.add_token(kDestination, "fresh", now_ms() + 3600 * 1000);
  EXPECT_EQ("fresh", Token::from_destionation_id(kDestination, service, seams()).value());
  EXPECT_EQ(1u, service_calls());

  // Eleven minutes later still good: an hour's token is not refetched.
  clock.offset = 11min;
  Token::clear_cache();
  EXPECT_EQ("fresh", Token::from_destionation_id(kDestination, service, seams()).value());
  EXPECT_EQ(1u, service_calls());
}

TEST_F(TokenTest, StoredTokenIsUsedWhileValid) {
  db.save_token(kDestination, encrypt_string("stored").value(), utc_in(30min));
  EXPECT_EQ("stored", Token::from_destionation_id(kDestination, service, seams()).value());
  EXPECT_EQ(0u, service_calls());
}

TEST_F(TokenTest, UnusableStoredTokensAreFetchedAgain) {
  struct Case {
    const char* title;
    std::string token;
    std::optional<DateTime> expires;
  };
  for (const Case& c : {Case{"not decryptable", "{\"nonce\": \"AAAAAAAAAAA=\", \"ciphertext\": \"@@\"}", utc_in(60min)},
                        Case{"stored in the clear", "plain-token", utc_in(60min)},
                        Case{"without expiry", encrypt_string("x").value(), std::nullopt}}) {
    SCOPED_TRACE(c.title);
    Token::clear_cache();
    emulator.add_token(kDestination, std::string("from-service-") + c.title, now_ms() + 3600 * 1000);
    db.save_token(kDestination, c.token, c.expires);
    EXPECT_EQ(std::string("from-service-") + c.title, Token::from_destionation_id(kDestination, service, seams()).value());
  }
  EXPECT_EQ(3u, service_calls());
}

TEST_F(TokenTest, ServiceTokenWithoutExpiryIsUsedTwentyMinutesAndNotStored) {
  emulator.add_token(kDestination, "short", std::nullopt);
  Token token = Token::from_destionation_id(kDestination, service, seams());
  EXPECT_EQ("short", token.value());
  EXPECT_FALSE(db.get_token(kDestination));
  ASSERT_TRUE(token.expires_at());
  EXPECT_NEAR(20 * 60, (naive_microseconds(*token.expires_at()) - naive_microseconds(utc_in(0min))) / 1000000, 5);

  clock.offset = 9min;  // inside the margin: no refresh
  EXPECT_EQ("short", token.value());
  EXPECT_EQ(1u, service_calls());
  clock.offset = 11min;  // now within 10 minutes of its end: fetched again
  emulator.add_token(kDestination, "next", std::nullopt);
  EXPECT_EQ("next", token.value());
  EXPECT_EQ(2u, service_calls());
}

TEST_F(TokenTest, RefusalRaisesTheServicesText) {
  Token token = Token::from_destionation_id(kDestination, service, seams());
  try {
    token.value();
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("No access token is known for destination 12"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(db.get_token(kDestination));
}

TEST_F(TokenTest, ARefusedTokenIsRenewedFromTheServiceOnlyWhenItHasANewerOne) {
  emulator.add_token(kDestination, "revoked", now_ms() + 3600 * 1000);
  Token token = Token::from_destionation_id(kDestination, service, seams());
  EXPECT_EQ("revoked", token.value());

  // Still valid by its expiry, so the cache and the local table would hand it out again.
  EXPECT_EQ(std::nullopt, token.renew_refused());
  EXPECT_EQ(2u, service_calls());

  emulator.add_token(kDestination, "renewed", now_ms() + 3600 * 1000);
  EXPECT_EQ(std::optional<std::string>("renewed"), token.renew_refused());
  EXPECT_EQ("renewed", token.value());
  EXPECT_EQ("renewed", Token::from_destionation_id(kDestination, service, seams()).value());
  EXPECT_EQ(3u, service_calls());
}

TEST_F(TokenTest, FixedTokenNeverAsksAnyone) {
  Token token("fixed");
  EXPECT_EQ(std::nullopt, token.renew_refused());
  EXPECT_EQ("fixed", token.value());
  EXPECT_FALSE(token.destination_id());
  EXPECT_EQ(0u, service_calls());
}

TEST_F(TokenTest, AsksTheServiceThroughTheClientItIsGiven) {
  emulator.add_token(kDestination, "tok-A", now_ms() + 3600 * 1000);
  testing::CountingTransport transport;
  ServiceClientSeams client_seams;
  client_seams.transport = &transport;
  RemoteServerRequest given(client_seams);
  EXPECT_EQ("tok-A", Token::from_destionation_id(kDestination, given, seams()).value());
  EXPECT_EQ(1, transport.sent);
  EXPECT_EQ(1u, service_calls());
}

TEST(TokenWithoutAgent, RaisesUnregistered) {
  testing::TempAppDir app;
  LocalDB().create_db_tables_and_update_db_version();
  agent_settings() = AgentSettings{};
  Token::clear_cache();
  RemoteServerRequest service;
  EXPECT_THROW(Token::from_destionation_id(3, service).value(), UnregisterAgent);
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

TEST_F(TokenTest, AdapterTokenChoice) {
  // No destination id: the record's token as it is.
  EXPECT_EQ("doc", make_adapter_token(token_settings(0, "doc"), service, seams()).value());
  EXPECT_EQ(0u, service_calls());

  // A destination id: the service's token, fetched at once when the record has one of its own.
  emulator.add_token(kDestination, "svc", now_ms() + 3600 * 1000);
  Token token = make_adapter_token(token_settings(kDestination, "doc"), service, seams());
  EXPECT_EQ(1u, service_calls());
  EXPECT_EQ("svc", token.value());

  // The service's "TVK:0034" refusal falls back to the record's token; other refusals propagate.
  Token::clear_cache();
  emulator.add_fault("GetTokenInfo", "failure", nlohmann::json{{"message", "TVK:0034 No token yet"}, {"count", 1}});
  EXPECT_EQ("doc", make_adapter_token(token_settings(99, "doc"), service, seams()).value());
  emulator.add_fault("GetTokenInfo", "failure", nlohmann::json{{"message", "Refused"}, {"count", 1}});
  EXPECT_THROW(make_adapter_token(token_settings(98, "doc"), service, seams()), Error);
  // Without a token of the record's own, nothing is fetched until the value is asked for.
  std::size_t before = service_calls();
  Token lazy = make_adapter_token(token_settings(97, std::nullopt), service, seams());
  EXPECT_EQ(before, service_calls());
  EXPECT_THROW(lazy.value(), Error);
}

}  // namespace
}  // namespace dorvex
