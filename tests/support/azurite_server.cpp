#include "support/azurite_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "core/deployment.h"
#include "support/deployment_file.h"
#include "support/loopback_port.h"
#include "support/real_servers.h"
#include "support/server_process.h"

namespace dorvex::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string azurite_main() { return std::string(DORVEX_TESTS_DIR) + "/peers/node_modules/azurite/dist/src/blob/main.js"; }

}  // namespace

std::string AzuriteServer::skip_reason() {
  if (auto reason = skip_reason_without({"node"}); !reason.empty()) return reason;
  if (std::getenv("DORVEX_REQUIRE_REAL_SERVERS") == nullptr && !fs::exists(azurite_main())) {
    return "Azurite is not installed in tests/peers (scripts/install-deps.sh installs it)";
  }
  return "";
}

AzuriteServer::AzuriteServer() {
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

AzuriteServer::~AzuriteServer() { stop(); }

void AzuriteServer::start() {
  dir_ = make_temp_dir("dorvex_azurite");
  port_ = free_loopback_port();
  // Azurite reads its accounts from the environment; the child inherits it at the fork.
  const std::string accounts = std::string(kAccount) + ":" + kKey + ";" + kSecondAccount + ":" + kSecondKey;
  ::setenv("AZURITE_ACCOUNTS", accounts.c_str(), 1);
  pid_ = spawn({"node", azurite_main(), "--blobHost", "127.0.0.1", "--blobPort", std::to_string(port_), "--location",
                dir_ + "/data", "--disableTelemetry", "--silent"},
               dir_ + "/azurite.log");
  ::unsetenv("AZURITE_ACCOUNTS");
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!port_accepts(port_)) {
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("Azurite ended: " + read_file(dir_ + "/azurite.log"));
    }
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("Azurite did not start in 60 s: " + read_file(dir_ + "/azurite.log"));
    }
    std::this_thread::sleep_for(100ms);
  }
}

void AzuriteServer::stop() noexcept {
  stop_process(pid_);
  pid_ = -1;
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

void AzuriteServer::point_app_dir_here() const {
  merge_deployment_keys(nlohmann::json{{"azure_blob_endpoint", "http://127.0.0.1:" + std::to_string(port_) + "/{account}/"}});
}

}  // namespace dorvex::testing
