// The version record the console reports: the registered agent's stored version, or the
// running program's APP_VERSION when no agent is registered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

struct VersionRecord {
  std::string major_version;
  std::string minor_version;
  std::string patch_version;
};

// The first three dot-separated parts of version. Fewer than three parts fail with
// "Failed to get application version. ".
VersionRecord parse_version_record(std::string_view version);

// The version fields of the registered agent's record.
class AgentVersionLookup {
 public:
  virtual ~AgentVersionLookup() = default;
  // nullopt when no agent is registered.
  virtual std::optional<VersionRecord> stored_agent_version() = 0;
};

// Reads the agent record of the local database. Without a database file there is no agent, so
// the answer is nullopt and the file is not created.
class LocalDbAgentVersionLookup : public AgentVersionLookup {
 public:
  std::optional<VersionRecord> stored_agent_version() override;
};

// The stored agent's version, else APP_VERSION's.
VersionRecord get_version_record(AgentVersionLookup& lookup);

}  // namespace dorvex
