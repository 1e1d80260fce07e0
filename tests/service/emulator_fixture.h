// A test with its own application directory, a running service emulator and an agent
// registered there through the client under test.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/agent_settings.h"
#include "service/remote_server_request.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "util/names.h"

namespace dorvex::testing {

inline const nlohmann::json kUtilityPaths = {{"mysql-path", "/usr/bin/mysql"}, {"pgdump-path", "/usr/bin/pg_dump"}};

class EmulatorTest : public ::testing::Test {
 protected:
  EmulatorTest() { agent_settings() = AgentSettings{}; }
  ~EmulatorTest() override { agent_settings() = AgentSettings{}; }

  // Makes an account and registers an agent named name; the key becomes the current key.
  void register_agent(RemoteServerRequest& client, const std::string& name = "db 1 & co") {
    nlohmann::json account = emulator.create_account("acme");
    secret = account.at("SecretKey").get<std::string>();
    session = get_guid();
    ReplyEnvelope reply = client.register_agent(secret, name, kUtilityPaths, AgentVersion{1, 11, 4}, session);
    ASSERT_TRUE(reply.is_success) << reply.error_message;
    agent_key = reply.data().at("AgentKey").get<std::string>();
    agent_id = reply.data().at("AgentId").get<std::int64_t>();
    agent_settings().agent_key = agent_key;
  }

  TempAppDir app;
  ServiceEmulator emulator;
  std::string secret;
  std::string session;
  std::string agent_key;
  std::int64_t agent_id = 0;
};

}  // namespace dorvex::testing
