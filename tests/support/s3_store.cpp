#include "support/s3_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/loopback_port.h"
#include "support/server_process.h"

namespace dorvex::testing {

namespace {

const std::string kTestsDir = DORVEX_TESTS_DIR;
const std::string kS3rver = kTestsDir + "/peers/node_modules/s3rver/bin/s3rver.js";
const std::string kProxy = kTestsDir + "/support/s3/verifying_proxy.py";
const std::string kBackblazeStandIn = kTestsDir + "/support/s3/backblaze_standin.py";
constexpr const char* kPython = "/usr/bin/python3";

// One HTTP/1.0 exchange with the proxy's control interface; the reply's body.
std::string http_exchange(int port, const std::string& method, const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the S3 verifier");
  }
  const std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t start = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.find(" 200 ") > 12 || start == std::string::npos) {
    throw std::runtime_error("the S3 verifier answered: " + reply.substr(0, 200));
  }
  return reply.substr(start + 4);
}

void wait_for_port(int port, pid_t pid, const std::string& log, const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!port_accepts(port)) {
    if (exited(pid) || std::chrono::steady_clock::now() > until) {
      throw std::runtime_error(what + " did not start: " + read_file(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

S3Store::S3Store() {
  dir_ = make_temp_dir("dorvex_s3");
  data_dir_ = dir_ + "/data";
  std::filesystem::create_directory(data_dir_);
  store_port_ = free_loopback_port();
  proxy_port_ = free_loopback_port();
  // s3rver makes its continuation tokens with DES, which OpenSSL 3 keeps in its legacy provider.
  std::vector<std::string> argv = {"node", "--openssl-legacy-provider", kS3rver, "-d", data_dir_, "-a", "127.0.0.1", "-p", std::to_string(store_port_), "--silent"};
  for (const auto& bucket : S3_TEST_BUCKETS) {
    argv.push_back("--configure-bucket");
    argv.push_back(bucket);
  }
  try {
    store_pid_ = spawn(argv, dir_ + "/s3rver.log");
    wait_for_port(store_port_, store_pid_, dir_ + "/s3rver.log", "s3rver");
    proxy_pid_ = spawn({kPython, kProxy, std::to_string(proxy_port_), std::to_string(store_port_), data_dir_,
                        S3_ACCESS_KEY, S3_SECRET_KEY},
                       dir_ + "/proxy.log");
    wait_for_port(proxy_port_, proxy_pid_, dir_ + "/proxy.log", "the S3 verifier");
  } catch (...) {
    stop_process(proxy_pid_);
    stop_process(store_pid_);
    std::filesystem::remove_all(dir_);
    throw;
  }
}

S3Store::~S3Store() {
  stop_process(proxy_pid_);
  stop_process(store_pid_);
  std::error_code ignored;
  if (!std::getenv("KEEP_S3")) std::filesystem::remove_all(dir_, ignored);
}

std::string S3Store::endpoint() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

std::string S3Store::control(const std::string& method, const std::string& name, const std::string& body) const {
  return http_exchange(proxy_port_, method, "/__verifier__/" + name, body);
}

std::string S3Store::verifier_log() const { return control("GET", "log"); }

int S3Store::signature_failures() const {
  const std::string log = verifier_log();
  const std::string marker = "\"failures\": ";
  const std::size_t at = log.rfind(marker);
  if (at == std::string::npos) throw std::runtime_error("unexpected verifier log: " + log.substr(0, 200));
  return std::atoi(log.c_str() + at + marker.size());
}

void S3Store::reset_verifier() const { control("POST", "reset"); }

void S3Store::inject_fault(const std::string& method, const std::string& query_has, int times,
                           const std::string& mode) const {
  control("POST", "fault",
          "{\"method\": \"" + method + "\", \"query_has\": \"" + query_has + "\", \"times\": " + std::to_string(times) +
              ", \"mode\": \"" + mode + "\"}");
}

std::string s3_skip_reason() {
  if (std::getenv("DORVEX_REQUIRE_REAL_SERVERS") != nullptr) return {};
  if (!std::filesystem::exists(kS3rver)) return "s3rver is not installed in tests/peers (run scripts/install-deps.sh)";
  if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not installed";
  if (std::system("/usr/bin/python3 -c 'import botocore' >/dev/null 2>&1") != 0) return "python3-botocore is missing";
  return {};
}

S3Store& shared_s3_store() {
  // Stops the store at the end of the process that started it; a forked copy lets go of it.
  struct ProcessStore {
    pid_t owner = ::getpid();
    std::unique_ptr<S3Store> store = std::make_unique<S3Store>();
    ~ProcessStore() {
      if (::getpid() != owner) static_cast<void>(store.release());
    }
  };
  static ProcessStore shared;
  return *shared.store;
}

BackblazeStandIn::BackblazeStandIn(const std::string& s3_url) : dir_(make_temp_dir("dorvex_b2")) {
  port_ = free_loopback_port();
  try {
    pid_ = spawn({kPython, kBackblazeStandIn, std::to_string(port_), S3_ACCESS_KEY, S3_SECRET_KEY, s3_url},
                 dir_ + "/log");
    wait_for_port(port_, pid_, dir_ + "/log", "the Backblaze stand-in");
  } catch (...) {
    stop_process(pid_);
    std::filesystem::remove_all(dir_);
    throw;
  }
}

BackblazeStandIn::~BackblazeStandIn() {
  stop_process(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string BackblazeStandIn::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace dorvex::testing
