#include "support/provider_standin.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_http.h"
#include "support/real_servers.h"
#include "support/server_process.h"

namespace dorvex::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ProviderStandIn::skip_reason() { return skip_reason_without({"python3"}); }

ProviderStandIn::ProviderStandIn(std::string provider, ProviderStandInOptions options) {
  try {
    start(provider, options);
  } catch (...) {
    stop();
    throw;
  }
}

ProviderStandIn::~ProviderStandIn() { stop(); }

void ProviderStandIn::start(const std::string& provider, const ProviderStandInOptions& options) {
  dir_ = make_temp_dir("dorvex_provider");
  root_ = dir_ + "/files";
  const std::string port_file = dir_ + "/ports";
  std::vector<std::string> argv{"python3", std::string(DORVEX_TESTS_DIR) + "/providers/provider_standin.py",
                                "--provider", provider, "--root", root_, "--port-file", port_file};
  if (!options.emulator_state.empty()) argv.insert(argv.end(), {"--emulator-state", options.emulator_state});
  for (const auto& token : options.fixed_tokens) argv.insert(argv.end(), {"--token", token});
  if (options.page_size > 0) argv.insert(argv.end(), {"--page-size", std::to_string(options.page_size)});
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  pid_ = spawn(argv, dir_ + "/standin.log");

  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(port_file)) {
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error(provider + " stand-in ended: " + log_text());
    }
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error(provider + " stand-in did not start in 30 s: " + log_text());
    }
    std::this_thread::sleep_for(50ms);
  }
  // "role=PORT role=PORT ..."
  std::istringstream words(read_file(port_file));
  for (std::string word; words >> word;) {
    auto equals = word.find('=');
    if (equals == std::string::npos) throw std::runtime_error("stand-in port file: " + word);
    ports_.emplace(word.substr(0, equals), std::stoi(word.substr(equals + 1)));
  }
  if (ports_.empty()) throw std::runtime_error(provider + " stand-in wrote no port");
}

void ProviderStandIn::stop() noexcept {
  stop_process(pid_);
  pid_ = -1;
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

int ProviderStandIn::port(std::string_view role) const {
  auto found = ports_.find(role);
  if (found == ports_.end()) throw std::runtime_error("stand-in has no listener " + std::string(role));
  return found->second;
}

std::string ProviderStandIn::url(std::string_view role) const {
  return "http://127.0.0.1:" + std::to_string(port(role));
}

nlohmann::json ProviderStandIn::control(std::string_view role, std::string_view method, std::string_view path,
                                        const nlohmann::json& body) const {
  RawReply reply = loopback_http(port(role), method, "/_control/" + std::string(path), body.is_null() ? "" : body.dump());
  if (reply.status >= 400) {
    throw std::runtime_error("stand-in control " + std::string(path) + ": " + std::to_string(reply.status) + " " +
                             reply.body);
  }
  if (reply.body.empty()) return nullptr;
  return nlohmann::json::parse(reply.body);
}

std::string ProviderStandIn::log_text() const { return read_file(dir_ + "/standin.log"); }

}  // namespace dorvex::testing
