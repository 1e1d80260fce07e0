// CurlExchange against a one-connection server on loopback: a PUT body read from a file (and one
// that shrank), a request's own time limit against the deadline, and header lines cut at the
// request's length.
#include "destinations/curl_exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/unique_fd.h"
#include "util/deadline.h"

namespace dorvex {
namespace {

// Accepts one connection, reads one request (head and Content-Length body, or until the client
// hangs up), then sends reply; an empty reply stalls until the client hangs up. Gives up after 10 s.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 1) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  // What the client sent, once it is done.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  static bool readable(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, 10000) == 1;
  }

  void serve() {
    if (!readable(listener_.get())) return;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buffer[65536];
    while (!complete() && readable(client.get())) {
      const ssize_t n = ::read(client.get(), buffer, sizeof(buffer));
      if (n <= 0) return;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    if (reply_.empty()) {
      while (readable(client.get()) && ::read(client.get(), buffer, sizeof(buffer)) > 0) {
      }
      return;
    }
    static_cast<void>(::write(client.get(), reply_.data(), reply_.size()));
  }

  bool complete() const {
    const auto head_end = request_.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::size_t body = 0;
    if (auto at = request_.find("Content-Length: "); at != std::string::npos && at < head_end) {
      body = std::stoul(request_.substr(at + 16));
    }
    return request_.size() >= head_end + 4 + body;
  }

  std::string reply_;
  UniqueFd listener_;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

const std::string kEmptyReply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

CurlRequest request_to(const std::string& method, const std::string& url) {
  CurlRequest request;
  request.method = method;
  request.url = url;
  return request;
}

Error failed(const std::string& reason) { return Error("failed: " + reason); }

UniqueFd file_holding(const std::string& text) {
  char name[] = "/tmp/dorvex-curl-exchange-XXXXXX";
  UniqueFd fd(::mkstemp(name));
  ::unlink(name);
  EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

// A PUT of the first 10 bytes of a file holding text.
struct FilePut {
  FilePut(const std::string& url, const std::string& text) : file(file_holding(text)), request(request_to("PUT", url)) {
    request.body_fd = file.get();
    request.body_size = 10;
  }
  UniqueFd file;
  CurlRequest request;
};

TEST(CurlExchangeTest, PutBodyIsReadFromTheFileAtItsGivenSize) {
  OneShotServer server(kEmptyReply);
  FilePut put(server.url(), "0123456789abcdef");
  EXPECT_EQ(CurlExchange().perform(put.request, failed).status, 200);
  const std::string& sent = server.request();
  EXPECT_NE(sent.find("Content-Length: 10\r\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n0123456789")) << sent;
}

TEST(CurlExchangeTest, PutFromAFileShorterThanItsSizeFailsWithTheReadError) {
  OneShotServer server(kEmptyReply);
  FilePut put(server.url(), "0123");
  try {
    CurlExchange().perform(put.request, failed);
    FAIL() << "a short body was sent";
  } catch (const Error& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("failed: Input/output error")) << error.what();
  }
}

TEST(CurlExchangeTest, StalledServerEndsAtTheRequestsLimitAsAFailureAndAtTheDeadlineAsATimeout) {
  struct Case {
    long timeout_ms;
    long deadline_ms;  // 0: none
    bool timeout_error;
  };
  for (const Case& c : {Case{300, 0, false}, Case{300, 5000, false}, Case{5000, 300, true}}) {
    SCOPED_TRACE(std::to_string(c.timeout_ms) + " ms limit, " + std::to_string(c.deadline_ms) + " ms deadline");
    OneShotServer server("");
    CurlExchange exchange;
    CurlRequest request = request_to("GET", server.url());
    request.timeout_ms = c.timeout_ms;
    std::optional<DeadlineScope> deadline;
    if (c.deadline_ms > 0) deadline.emplace(std::chrono::milliseconds(c.deadline_ms));
    const auto start = std::chrono::steady_clock::now();
    try {
      exchange.perform(request, failed);
      ADD_FAILURE() << "a stalled request came back";
    } catch (const TimeoutError&) {
      EXPECT_TRUE(c.timeout_error);
    } catch (const Error& error) {
      EXPECT_FALSE(c.timeout_error) << error.what();
      EXPECT_TRUE(std::string(error.what()).starts_with("failed: Timeout was reached")) << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(CurlExchangeTest, HeaderLinesAreCutAtTheRequestsLength) {
  const std::string value(20000, 'v');
  // "X-Long: " takes 8 bytes of the line, the line end 2.
  for (const auto& [limit, kept] : {std::pair<std::size_t, std::size_t>{8192, 8184}, {30000, 20000}}) {
    OneShotServer server("HTTP/1.1 200 OK\r\nX-Long: " + value + "\r\nContent-Length: 0\r\n\r\n");
    CurlExchange exchange;
    CurlRequest request = request_to("GET", server.url());
    request.header_line_bytes = limit;
    std::string seen;
    request.on_header = [&](std::string_view line) {
      if (auto got = header_value(line, "X-Long")) seen = *got;
    };
    exchange.perform(request, failed);
    EXPECT_EQ(seen.size(), kept) << limit;
  }
}

TEST(CurlExchangeTest, RetryAfterIsReadOnlyAsWholeSeconds) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"Retry-After: 7\r\n", 7},
      {"retry-after:0", 0},
      {"Retry-After: 123456789", 123456789},
      {"Retry-After: 1234567890", std::nullopt},  // longer than any wait worth keeping
      {"Retry-After: -1", std::nullopt},
      {"Retry-After: +5", std::nullopt},
      {"Retry-After: 5s", std::nullopt},
      {"Retry-After: ", std::nullopt},
      {"Retry-After: Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"X-Retry-After: 5", std::nullopt},
  };
  for (const auto& [line, seconds] : cases) EXPECT_EQ(retry_after_seconds(line), seconds) << line;
}

}  // namespace
}  // namespace dorvex
