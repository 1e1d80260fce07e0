// A private Azurite (the Azure Storage emulator, pinned in tests/peers) serving Blob storage on a
// free loopback port, its data in a fresh temporary folder, telemetry off. It knows two accounts:
// the published development account and a second one of the tests' own, and like the real
// service it checks every request's Shared Key signature.
//
// Starts in the constructor (bounded wait; std::runtime_error with Azurite's log when it does not
// come up), stops it by its PID and removes everything in the destructor. Call skip_reason() first.
// shared_azurite() (support/shared_servers.h) gives one per test process.
#pragma once

#include <sys/types.h>

#include <string>

namespace dorvex::testing {

class AzuriteServer {
 public:
  static constexpr const char* kAccount = "devstoreaccount1";
  static constexpr const char* kKey =
      "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
  static constexpr const char* kSecondAccount = "dorvexsecond";
  static constexpr const char* kSecondKey =
      "c2Vjb25kLWFjY291bnQta2V5LWZvci10aGUtYXp1cmUtZGVzdGluYXRpb24tdGVzdHMtMDEyMzQ1Njc4OWFiYw==";

  // "" when node and the installed emulator are there (or real servers are required), else why not.
  static std::string skip_reason();

  AzuriteServer();
  ~AzuriteServer();
  AzuriteServer(const AzuriteServer&) = delete;
  AzuriteServer& operator=(const AzuriteServer&) = delete;

  int port() const { return port_; }
  // Writes azure_blob_endpoint into the current application directory's deployment.json (other
  // members of that file are kept), so the agent's Azure requests come here.
  void point_app_dir_here() const;

 private:
  void start();
  void stop() noexcept;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace dorvex::testing
