// A cloud provider stand-in (tests/providers/provider_standin.py) on loopback ports, for the
// Dropbox, Google Drive and OneDrive destination tests: files in a fresh temporary folder (one
// folder per account), bearer tokens checked against the tokens a service emulator issued and/or
// fixed tokens always accepted.
//
// Starts in the constructor (bounded wait; std::runtime_error with the stand-in's log when it
// does not come up), stops it by its PID and removes its files in the destructor. A provider that
// listens on several hosts (Dropbox: "api" and "content") names each one; port(role) gives it.
#pragma once

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex::testing {

struct ProviderStandInOptions {
  std::string emulator_state;              // a ServiceEmulator's state_dir(), or "" for none
  std::vector<std::string> fixed_tokens;   // accepted for the account "fixed"
  int page_size = 0;                       // most entries per listing page; 0: the stand-in's default
  std::vector<std::string> extra_args;     // provider-specific options
};

class ProviderStandIn {
 public:
  // "" when python3 is there (or real servers are required), else why not.
  static std::string skip_reason();

  ProviderStandIn(std::string provider, ProviderStandInOptions options);
  ~ProviderStandIn();
  ProviderStandIn(const ProviderStandIn&) = delete;
  ProviderStandIn& operator=(const ProviderStandIn&) = delete;

  // The port of a listening role (as the stand-in's port file names it); throws for an unknown one.
  int port(std::string_view role) const;
  // "http://127.0.0.1:<port>" of a role.
  std::string url(std::string_view role) const;
  // The folder that holds the accounts' folders (<root>/<DestinationId>/ or <root>/fixed/).
  const std::string& root() const { return root_; }

  // A control call (/_control/<path>) on a role's listener; the reply parsed (null for an empty
  // body). Throws for a status of 400 or more.
  nlohmann::json control(std::string_view role, std::string_view method, std::string_view path,
                         const nlohmann::json& body = nullptr) const;

  std::string log_text() const;

 private:
  void start(const std::string& provider, const ProviderStandInOptions& options);
  void stop() noexcept;

  std::string dir_;
  std::string root_;
  std::map<std::string, int, std::less<>> ports_;
  pid_t pid_ = -1;
};

}  // namespace dorvex::testing
