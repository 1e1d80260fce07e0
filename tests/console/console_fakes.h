// Test doubles for the console: a scripted password prompt, stored connections and agent versions.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/agent_version.h"
#include "console/password_prompt.h"
#include "console/stored_connection_lookup.h"

namespace dorvex::testing {

// Answers prompts from a script and records every prompt shown. Running out of answers throws,
// so a test that prompts more often than expected fails instead of looping.
class FakePrompt : public PasswordPrompt {
 public:
  explicit FakePrompt(std::vector<std::string> answers = {}) : answers_(answers.begin(), answers.end()) {}
  std::string read_password(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    if (answers_.empty()) throw std::logic_error("unexpected prompt: " + std::string(prompt));
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::vector<std::string> prompts;

 private:
  std::deque<std::string> answers_;
};

class FakeConnectionLookup : public StoredConnectionLookup {
 public:
  std::optional<StoredSshSettings> ssh_settings(std::string_view connection_id) override {
    asked.emplace_back(connection_id);
    auto it = connections.find(std::string(connection_id));
    if (it == connections.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, StoredSshSettings> connections;
  std::vector<std::string> asked;
};

class FakeVersionLookup : public AgentVersionLookup {
 public:
  std::optional<VersionRecord> stored_agent_version() override { return stored; }
  std::optional<VersionRecord> stored;
};

// The bytes print_color_text writes for text.
inline std::string green(const std::string& text) { return "\x1b[92m" + text + "\x1b[0m\n"; }
inline std::string red(const std::string& text) { return "\x1b[0;31m" + text + "\x1b[0m\n"; }

}  // namespace dorvex::testing
