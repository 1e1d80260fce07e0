#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/unique_fd.h"

namespace dorvex::testing {

namespace {

constexpr int kExchangeLimitMs = 60000;

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("loopback HTTP: send failed: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

RawReply loopback_http(int port, std::string_view method, std::string_view path, std::string_view body,
                       std::string_view content_type) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::runtime_error(std::string("loopback HTTP: socket failed: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error(std::string("loopback HTTP: connect failed: ") + std::strerror(errno));
  }
  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Type: " + std::string(content_type) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  send_all(fd.get(), request);

  std::string reply;
  char buffer[16384];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeLimitMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("loopback HTTP: no complete reply within 60 s");
    pollfd waiting{fd.get(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t got = ::recv(fd.get(), buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string("loopback HTTP: recv failed: ") + std::strerror(errno));
    if (got == 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  auto head_end = reply.find("\r\n\r\n");
  if (reply.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) {
    throw std::runtime_error("loopback HTTP: not an HTTP reply: " + reply.substr(0, 200));
  }
  RawReply out;
  out.status = std::stoi(reply.substr(reply.find(' ') + 1, 3));
  out.body = reply.substr(head_end + 4);
  return out;
}

}  // namespace dorvex::testing
