// A running service emulator (tests/emulator/dorvex_emulator.py) for one test, and its control
// interface from C++.
//
// The constructor starts the emulator on a free loopback port with a fresh state folder, waits
// (at most 30 s) until it listens, and points the current application directory (TempAppDir:
// make that first) at it through deployment.json's service_base_address. The destructor stops it
// (SIGTERM, then SIGKILL after 5 s) and reaps it. Control calls throw std::runtime_error with the
// emulator's text when it answers an error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback_http.h"
#include "support/temp_app_dir.h"

namespace dorvex::testing {

class ServiceEmulator {
 public:
#ifdef DORVEX_SOURCE_DIR
  // The emulator of this source tree (DORVEX_SOURCE_DIR is defined for test executables).
  ServiceEmulator() : ServiceEmulator(std::string(DORVEX_SOURCE_DIR) + "/tests/emulator/dorvex_emulator.py") {}
#endif
  // The emulator at script_path (dorvex_emulator.py).
  explicit ServiceEmulator(const std::string& script_path);
  ~ServiceEmulator();
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  int port() const { return port_; }
  // The emulator's process id (a child of the test process).
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:<port>/"
  std::string base_url() const;
  // The emulator's --state folder (its state.json lists the access tokens it issued).
  std::string state_dir() const;
  // Writes service_base_address into the current application directory's deployment.json
  // (other members of that file are kept).
  void point_app_dir_here() const;

  // One plain HTTP/1.0 exchange with the emulator (path with its query, body sent as JSON).
  RawReply raw_request(std::string_view method, std::string_view path, std::string_view body = {}) const;
  // A control call; the reply parsed. Throws for a status of 400 or more.
  nlohmann::json control(std::string_view method, std::string_view path) const;
  nlohmann::json control(std::string_view method, std::string_view path, const nlohmann::json& body) const;

  void reset() const;
  // {"AccountName", "SecretKey"}
  nlohmann::json create_account(std::string_view name) const;
  nlohmann::json agents() const;
  nlohmann::json agent(std::int64_t agent_id) const;
  nlohmann::json update_agent(std::int64_t agent_id, const nlohmann::json& changes) const;
  // Returns the new message's id.
  std::int64_t push_message(std::int64_t agent_id, std::int64_t message_type, const nlohmann::json& data,
                            bool response_expected = true) const;
  nlohmann::json messages(std::int64_t agent_id) const;
  nlohmann::json answers(std::int64_t agent_id) const;
  void fast_poll(std::int64_t agent_id, std::int64_t check_interval_ms, std::int64_t check_duration_ms) const;
  // Every recorded call, or those of one operation.
  nlohmann::json calls(std::string_view operation = {}) const;
  nlohmann::json runs() const;
  nlohmann::json run(std::int64_t run_id) const;
  nlohmann::json objects() const;
  nlohmann::json events() const;
  nlohmann::json credentials() const;
  nlohmann::json restores() const;
  nlohmann::json downloads() const;
  nlohmann::json log_chunks() const;
  nlohmann::json dbms_states() const;
  void add_token(std::int64_t destination_id, std::string_view access_token,
                 std::optional<std::int64_t> expires_at_ms) const;
  // A package for the update download; without a token any valid download token is taken.
  void add_package(std::string_view file_name, std::string_view content,
                   std::optional<std::string_view> token = std::nullopt) const;
  // A fault for the next calls of operation: kind "status" (extra {"status": 500}), "hang"
  // ({"seconds": S}), "not_json", "not_object", "connection_error", "failure" ({"message"}),
  // "drop"; extra may also hold "count".
  void add_fault(std::string_view operation, std::string_view kind, const nlohmann::json& extra) const;
  void add_fault(std::string_view operation, std::string_view kind) const;
  void clear_faults() const;

  // The emulator's own log (its stderr), for failure messages.
  std::string log_text() const;

 private:
  void stop() noexcept;

  TempDir state_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace dorvex::testing
