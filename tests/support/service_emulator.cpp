#include "support/service_emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/deployment.h"
#include "core/unique_fd.h"
#include "support/deployment_file.h"
#include "support/loopback_http.h"

namespace dorvex::testing {

namespace {

using json = nlohmann::json;
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(5);

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64(std::string_view bytes) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kTable[(n >> 18) & 63], kTable[(n >> 12) & 63], kTable[(n >> 6) & 63], kTable[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kTable[(n >> 18) & 63], kTable[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kTable[(n >> 18) & 63], kTable[(n >> 12) & 63], kTable[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

ServiceEmulator::ServiceEmulator(const std::string& script_path) {
  const std::string& script = script_path;
  const std::string state_dir = state_.path() + "state";
  const std::string port_file = state_.path() + "port";
  const std::string log_file = state_.path() + "emulator.log";

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("emulator: fork failed: ") + std::strerror(errno));
  if (pid_ == 0) {
    // The emulator must not outlive a test process that dies without running destructors.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    std::vector<std::string> args{"python3", script, "--state", state_dir, "--port", "0", "--port-file", port_file};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }

  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (true) {
    std::string text = read_text(port_file);
    if (!text.empty() && text.back() == '\n') {
      port_ = std::stoi(text);
      break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("emulator exited before listening: " + read_text(log_file));
    }
    if (std::chrono::steady_clock::now() > until) {
      stop();
      throw std::runtime_error("emulator did not listen within 30 s: " + read_text(log_file));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  point_app_dir_here();
}

ServiceEmulator::~ServiceEmulator() { stop(); }

void ServiceEmulator::stop() noexcept {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

std::string ServiceEmulator::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string ServiceEmulator::state_dir() const { return state_.path() + "state"; }

void ServiceEmulator::point_app_dir_here() const {
  merge_deployment_keys(nlohmann::json{{"service_base_address", base_url()}});
}

RawReply ServiceEmulator::raw_request(std::string_view method, std::string_view path, std::string_view body) const {
  return loopback_http(port_, method, path, body);
}

json ServiceEmulator::control(std::string_view method, std::string_view path) const {
  RawReply reply = raw_request(method, "/_control/" + std::string(path));
  if (reply.status >= 400) {
    throw std::runtime_error("emulator control " + std::string(path) + ": " + std::to_string(reply.status) + " " +
                             reply.body);
  }
  return reply.body.empty() ? json() : json::parse(reply.body);
}

json ServiceEmulator::control(std::string_view method, std::string_view path, const json& body) const {
  RawReply reply = raw_request(method, "/_control/" + std::string(path), body.dump());
  if (reply.status >= 400) {
    throw std::runtime_error("emulator control " + std::string(path) + ": " + std::to_string(reply.status) + " " +
                             reply.body);
  }
  return reply.body.empty() ? json() : json::parse(reply.body);
}

void ServiceEmulator::reset() const { control("POST", "reset", json::object()); }

json ServiceEmulator::create_account(std::string_view name) const {
  return control("POST", "accounts", json{{"name", std::string(name)}});
}

json ServiceEmulator::agents() const { return control("GET", "agents"); }

json ServiceEmulator::agent(std::int64_t agent_id) const { return control("GET", "agents/" + std::to_string(agent_id)); }

json ServiceEmulator::update_agent(std::int64_t agent_id, const json& changes) const {
  return control("POST", "agents/" + std::to_string(agent_id), changes);
}

std::int64_t ServiceEmulator::push_message(std::int64_t agent_id, std::int64_t message_type, const json& data,
                                           bool response_expected) const {
  json reply = control("POST", "agents/" + std::to_string(agent_id) + "/messages",
                       json{{"MessageType", message_type}, {"Data", data}, {"IsResponseExpected", response_expected}});
  return reply.at("MessageId").get<std::int64_t>();
}

json ServiceEmulator::messages(std::int64_t agent_id) const {
  return control("GET", "agents/" + std::to_string(agent_id) + "/messages");
}

json ServiceEmulator::answers(std::int64_t agent_id) const {
  return control("GET", "agents/" + std::to_string(agent_id) + "/answers");
}

void ServiceEmulator::fast_poll(std::int64_t agent_id, std::int64_t check_interval_ms,
                                std::int64_t check_duration_ms) const {
  control("POST", "agents/" + std::to_string(agent_id) + "/fast-poll",
          json{{"CheckInterval", check_interval_ms}, {"CheckDuration", check_duration_ms}});
}

json ServiceEmulator::calls(std::string_view operation) const {
  if (operation.empty()) return control("GET", "calls");
  return control("GET", "calls?operation=" + std::string(operation));
}

json ServiceEmulator::runs() const { return control("GET", "runs"); }
json ServiceEmulator::run(std::int64_t run_id) const { return control("GET", "runs/" + std::to_string(run_id)); }
json ServiceEmulator::objects() const { return control("GET", "objects"); }
json ServiceEmulator::events() const { return control("GET", "events"); }
json ServiceEmulator::credentials() const { return control("GET", "credentials"); }
json ServiceEmulator::restores() const { return control("GET", "restores"); }
json ServiceEmulator::downloads() const { return control("GET", "downloads"); }
json ServiceEmulator::log_chunks() const { return control("GET", "log-chunks"); }
json ServiceEmulator::dbms_states() const { return control("GET", "dbms-states"); }

void ServiceEmulator::add_token(std::int64_t destination_id, std::string_view access_token,
                                std::optional<std::int64_t> expires_at_ms) const {
  json body{{"DestinationId", destination_id}, {"AccessToken", std::string(access_token)}};
  body["ExpiresAt"] = expires_at_ms ? json(*expires_at_ms) : json(nullptr);
  control("POST", "tokens", body);
}

void ServiceEmulator::add_package(std::string_view file_name, std::string_view content,
                                  std::optional<std::string_view> token) const {
  json body{{"FileName", std::string(file_name)}, {"ContentBase64", base64(content)}};
  if (token) body["Token"] = std::string(*token);
  control("POST", "packages", body);
}

void ServiceEmulator::add_fault(std::string_view operation, std::string_view kind, const json& extra) const {
  json body = extra.is_object() ? extra : json::object();
  body["operation"] = std::string(operation);
  body["kind"] = std::string(kind);
  control("POST", "faults", body);
}

void ServiceEmulator::add_fault(std::string_view operation, std::string_view kind) const {
  add_fault(operation, kind, json::object());
}

void ServiceEmulator::clear_faults() const { control("DELETE", "faults"); }

std::string ServiceEmulator::log_text() const { return read_text(state_.path() + "emulator.log"); }

}  // namespace dorvex::testing
