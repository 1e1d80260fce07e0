/*
 * Supplies what an SSH client needs around the handshake: a time limit, a connected TCP socket,
 * and a check of the server's key against a known-hosts file. A caller takes one deadline, passes
 * it to connect_tcp, runs the libssh2 handshake itself, and only then calls check_known_host_key,
 * since the session has no host key earlier. Nothing is kept between calls except the known-hosts
 * file on disk.
 */
#include "native/ssh_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/app_output.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

// The type a session reports and the key bits a known-hosts entry takes are separate sets of
// constants with different values, so the type cannot be passed on directly.
int known_host_key_type(int hostkey_type) {
  switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

}  // namespace

std::chrono::steady_clock::time_point ssh_connect_deadline() {
  auto fallback = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto current = current_deadline();
  // With 5 seconds left on the current deadline that deadline wins; with 90 left the result is now
  // plus 30.
  return current && *current < fallback ? *current : fallback;
}

int millis_until(std::chrono::steady_clock::time_point when, int min_ms) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  // A moment already past gives a negative count, which poll would take as "wait forever"; the
  // default min_ms of 0 makes it return at once instead.
  return left.count() < min_ms ? min_ms : static_cast<int>(left.count());
}

UniqueFd connect_tcp(const std::string& host, int port, std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw Error(std::string("cannot resolve the host: ") + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::string last_error = "no address";
  // All addresses share one deadline, so an address that never answers can use up the time of
  // those after it.
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) continue;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    // On a non-blocking socket EINPROGRESS is the normal answer; the real outcome is read from
    // SO_ERROR after poll.
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last_error = std::strerror(errno);
      continue;
    }
    pollfd p{fd.get(), POLLOUT, 0};
    int ready = ::poll(&p, 1, millis_until(deadline));
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    // A refused connection also wakes poll, so readiness counts as success only together with a
    // zero so_error.
    if (ready == 1 && so_error == 0) {
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    last_error = ready == 0 ? "connection timed out" : std::strerror(so_error ? so_error : errno);
  }
  throw Error(last_error);
}

std::string ssh_session_error(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  // With the last argument 0 the text stays owned by the session, so it is copied below and not
  // freed.
  libssh2_session_last_error(session, &message, nullptr, 0);
  return message && *message ? message : "unknown SSH error";
}

void check_known_host_key(LIBSSH2_SESSION* session, const std::string& host, int port, const std::string& file) {
  std::size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session, &length, &type);
  if (key == nullptr) throw Error("the server sent no host key");
  std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)> hosts(libssh2_knownhost_init(session),
                                                                               &libssh2_knownhost_free);
  if (!hosts) throw Error(ssh_session_error(session));
  // A missing file is no error: the list stays empty, and the file is created when the first key
  // is written.
  if (::access(file.c_str(), F_OK) == 0 &&
      libssh2_knownhost_readfile(hosts.get(), file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
    throw Error("cannot read the known-hosts file " + file);
  }
  const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
  int check = libssh2_knownhost_checkp(hosts.get(), host.c_str(), port, key, length, mask, nullptr);
  if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) return;
  if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
    throw HostKeyRefused(app_output("SSH_HOST_KEY_CHANGED", host, port, file));
  }
  // OpenSSH's notation for other ports: host "db" on port 2222 is stored as "[db]:2222", on port
  // 22 as plain "db".
  std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
  // The whole list is written back, so the entries read above are kept beside the new one.
  if (libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key, length, nullptr, 0,
                             mask | known_host_key_type(type), nullptr) != 0 ||
      libssh2_knownhost_writefile(hosts.get(), file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
    throw Error("cannot remember the host key in " + file);
  }
  ::chmod(file.c_str(), 0600);
}

}  // namespace dorvex
