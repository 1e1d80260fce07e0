/*
 * Forwards TCP connections from a loopback port through one SSH session held by a forked helper.
 * The listener and a status pipe are made before the fork, so the helper inherits both and the
 * parent already knows the port. The helper connects, logs in and writes one status line, from
 * which the parent's constructor either returns or throws. From then on the helper runs a single
 * poll loop that accepts clients, opens a channel for each and moves bytes through two buffers per
 * link.
 */
#include "native/ssh_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "log/log.h"
#include "native/ssh_connect.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

// Size at which a link stops reading in one direction, so a slow receiver holds back its sender
// instead of growing memory. It is tested before each read, so a buffer can pass it by just under
// one 32 KiB read.
constexpr std::size_t kBufferLimit = 256 * 1024;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct SessionDeleter {
  void operator()(LIBSSH2_SESSION* s) const {
    libssh2_session_disconnect(s, "tunnel closed");
    libssh2_session_free(s);
  }
};
using Session = std::unique_ptr<LIBSSH2_SESSION, SessionDeleter>;

struct ChannelDeleter {
  void operator()(LIBSSH2_CHANNEL* c) const { libssh2_channel_free(c); }
};
using Channel = std::unique_ptr<LIBSSH2_CHANNEL, ChannelDeleter>;

// One forwarded connection: a local client and its SSH channel, with the bytes in flight.
struct Link {
  UniqueFd client;
  Channel channel;
  // Bytes read from the client that the channel has not yet taken; to_client is the same for the
  // other direction.
  std::string to_channel;
  std::string to_client;
  // Set when the client closes, when receiving from it fails, and when sending to it fails.
  bool client_eof = false;
  bool channel_eof = false;
  // An ended side does not finish the link by itself: the bytes it had already sent are delivered
  // first.
  bool done() const {
    return (client_eof && to_channel.empty()) || (channel_eof && to_client.empty());
  }
};

// Moves what is ready in both directions; returns whether any byte moved.
bool pump(Link& link) {
  bool moved = false;
  char buffer[32 * 1024];
  // While the buffer is full the data stays in the kernel, and TCP flow control then slows the
  // client.
  if (!link.client_eof && link.to_channel.size() < kBufferLimit) {
    ssize_t n = ::recv(link.client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      link.to_channel.append(buffer, static_cast<std::size_t>(n));
      moved = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      link.client_eof = true;
    }
  }
  // The channel may take only part of the buffer, so the accepted prefix is removed and the rest
  // offered again; on EAGAIN it waits for a later call.
  while (!link.to_channel.empty()) {
    ssize_t n = libssh2_channel_write(link.channel.get(), link.to_channel.data(), link.to_channel.size());
    if (n > 0) {
      link.to_channel.erase(0, static_cast<std::size_t>(n));
      moved = true;
    } else {
      // Clearing the buffer stops later rounds from writing to the failed channel, while to_client
      // is kept so that bytes already received still reach the client.
      if (n != LIBSSH2_ERROR_EAGAIN) link.channel_eof = true, link.to_channel.clear();
      break;
    }
  }
  while (!link.channel_eof && link.to_client.size() < kBufferLimit) {
    ssize_t n = libssh2_channel_read(link.channel.get(), buffer, sizeof buffer);
    if (n > 0) {
      link.to_client.append(buffer, static_cast<std::size_t>(n));
      moved = true;
    } else {
      // EAGAIN alone means no data yet, so the end of the stream is asked for separately; a return
      // of 0 counts as the end too.
      if (n != LIBSSH2_ERROR_EAGAIN || libssh2_channel_eof(link.channel.get())) link.channel_eof = true;
      break;
    }
  }
  if (!link.to_client.empty()) {
    ssize_t n = ::send(link.client.get(), link.to_client.data(), link.to_client.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      link.to_client.erase(0, static_cast<std::size_t>(n));
      moved = true;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // Nobody is left to receive these bytes; dropping them and marking the client ended lets
      // done() become true.
      link.to_client.clear();
      link.client_eof = true;
    }
  }
  return moved;
}

// The helper's whole life: connect, check the host key, log in, report, then forward until killed.
[[noreturn]] void run_helper(const SshTunnelParams& params, int listener, int status) {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The newline ends the status message: the parent keeps reading until it sees one.
  auto report = [&](const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(status, line.data(), line.size());
  };
  Session session;
  UniqueFd ssh_socket;
  try {
    auto deadline = ssh_connect_deadline();
    ssh_socket = connect_tcp(params.ssh_host, params.ssh_port, deadline);
    if (libssh2_init(0) != 0) throw Error("libssh2_init failed");
    session.reset(libssh2_session_init());
    if (!session) throw Error("libssh2_session_init failed");
    // At least 1, because libssh2 takes 0 as no time limit. The value also stays in force for the
    // blocking channel calls in the loop below.
    libssh2_session_set_timeout(session.get(), std::max(1, millis_until(deadline)));
    if (libssh2_session_handshake(session.get(), ssh_socket.get()) != 0) throw Error(ssh_session_error(session.get()));
    std::string known = params.known_hosts_file.empty() ? app_path("ssh_known_hosts") : params.known_hosts_file;
    // Must come before the login, or the password would go to a server whose key has changed.
    check_known_host_key(session.get(), params.ssh_host, params.ssh_port, known);
    if (libssh2_userauth_password(session.get(), params.user.c_str(), params.password.c_str()) != 0) {
      throw Error(ssh_session_error(session.get()));
    }
  } catch (const HostKeyRefused& error) {
    // "KEY " marks a text that is complete, which the parent throws as it stands; an "ERR " text
    // becomes the reason inside SSH_TUNNEL_FAILED.
    report("KEY " + std::string(error.what()));
    ::_exit(1);
  } catch (const std::exception& error) {
    report("ERR " + std::string(error.what()));
    ::_exit(1);
  }
  report("OK");
  ::close(status);

  std::list<Link> links;
  // A client may vanish between poll and accept4; a blocking accept would then stall every link.
  set_nonblocking(listener);
  while (true) {
    // Rebuilt each round because links come and go. The code below relies on entry 0 being the
    // listener and entry 1 the SSH socket.
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    int directions = libssh2_session_block_directions(session.get());
    short ssh_events = POLLIN;
    // An idle socket is nearly always writable, so POLLOUT is asked for only when libssh2 has
    // output waiting; otherwise poll would return at once each time.
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) ssh_events |= POLLOUT;
    fds.push_back({ssh_socket.get(), ssh_events, 0});
    for (auto& link : links) {
      short events = 0;
      // The same condition as in pump: polling for input that pump would not read would spin the
      // loop.
      if (!link.client_eof && link.to_channel.size() < kBufferLimit) events |= POLLIN;
      if (!link.to_client.empty()) events |= POLLOUT;
      fds.push_back({link.client.get(), events, 0});
    }
    ::poll(fds.data(), fds.size(), links.empty() ? 1000 : 50);

    if (fds[0].revents & POLLIN) {
      UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.valid()) {
        // Opening a channel needs the server's answer; blocking mode waits for it in one call, and
        // the other links stand still meanwhile.
        libssh2_session_set_blocking(session.get(), 1);
        Channel channel(libssh2_channel_direct_tcpip_ex(session.get(), params.remote_host.c_str(),
                                                        params.remote_port, "127.0.0.1", 0));
        libssh2_session_set_blocking(session.get(), 0);
        // If the server refuses the channel, client closes at the end of this block and the tunnel
        // goes on.
        if (channel) {
          Link link;
          link.client = std::move(client);
          link.channel = std::move(channel);
          links.push_back(std::move(link));
        }
      }
    }
    libssh2_session_set_blocking(session.get(), 0);
    bool moved = true;
    // Links are pumped whatever poll reported, since libssh2 may already hold data for one channel
    // that it read while serving another. The limit of 64 rounds lets the loop get back to
    // accepting clients under steady traffic.
    for (int rounds = 0; moved && rounds < 64; ++rounds) {
      moved = false;
      // pump stands first so that the short circuit cannot skip a link once moved is true.
      for (auto& link : links) moved = pump(link) || moved;
    }
    for (auto it = links.begin(); it != links.end();) {
      if (it->done()) {
        // Blocking mode keeps EAGAIN from cutting off the end and close messages before erase
        // frees the channel.
        libssh2_session_set_blocking(session.get(), 1);
        libssh2_channel_send_eof(it->channel.get());
        libssh2_channel_close(it->channel.get());
        libssh2_session_set_blocking(session.get(), 0);
        it = links.erase(it);
      } else {
        ++it;
      }
    }
    if (fds[1].revents & (POLLHUP | POLLERR)) ::_exit(0);
  }
}

}  // namespace

SshTunnel::Endpoints SshTunnel::make_endpoints(int local_port) {
  Endpoints e;
  e.listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!e.listener.valid()) throw Error(std::string("socket: ") + std::strerror(errno));
  int yes = 1;
  ::setsockopt(e.listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(local_port));
  if (::bind(e.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(e.listener.get(), 16) != 0) {
    throw Error("127.0.0.1:" + std::to_string(local_port) + ": " + std::strerror(errno));
  }
  // For local_port 0 the kernel chose the port in bind, and getsockname is how it becomes known.
  socklen_t length = sizeof address;
  ::getsockname(e.listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  e.port = ntohs(address.sin_port);
  int pipe_fds[2];
  // O_CLOEXEC acts on exec, not on fork, so the helper still inherits both ends.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
  e.status_read = UniqueFd(pipe_fds[0]);
  e.status_write = UniqueFd(pipe_fds[1]);
  return e;
}

ChildProcess SshTunnel::start_helper(const SshTunnelParams& params, Endpoints& endpoints) {
  // Plain numbers are enough for the helper, because descriptors keep their numbers across fork.
  const int listener = endpoints.listener.get();
  const int status = endpoints.status_write.get();
  const int unused = endpoints.status_read.get();
  ChildProcess child = run_additional_process([params, listener, status, unused] {
    ::close(unused);
    run_helper(params, listener, status);
  });
  // The parent must drop its write end: otherwise a helper that died silently would never show as
  // end of file, and the constructor would wait for its full deadline.
  endpoints.listener.reset();
  endpoints.status_write.reset();
  return child;
}

SshTunnel::SshTunnel(const SshTunnelParams& params) : SshTunnel(params, make_endpoints(params.local_port)) {}

// helper_ is built before the body runs, so any throw below destroys it and thereby stops and
// reaps the helper.
SshTunnel::SshTunnel(const SshTunnelParams& params, Endpoints endpoints)
    : local_port_(endpoints.port), helper_(start_helper(params, endpoints)) {
  // The helper's one status line: "OK", or "ERR " and the reason.
  auto deadline = ssh_connect_deadline() + std::chrono::seconds(2);
  // The two extra seconds leave room for the helper's own reason to arrive before this side gives
  // up.
  std::string line;
  char buffer[512];
  while (line.find('\n') == std::string::npos) {
    pollfd p{endpoints.status_read.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, millis_until(deadline));
    if (ready == 0) {
      // Written in the helper's format so that the parsing below handles both alike.
      line = "ERR connection timed out";
      break;
    }
    ssize_t n = ::read(endpoints.status_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file without a full line means the helper ended before reporting; the generic reason
    // below then applies.
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (line == "OK") return;
  if (line.rfind("KEY ", 0) == 0) throw Error(line.substr(4));
  std::string reason = line.rfind("ERR ", 0) == 0 ? line.substr(4) : "the tunnel helper ended";
  throw Error(app_output("SSH_TUNNEL_FAILED", params.ssh_host, params.ssh_port, reason));
}

std::unique_ptr<SshTunnel> set_ssh_tunnel_connection(const std::string& ssh_host, const std::string& user,
                                                     const std::string& password, const std::string& db_host,
                                                     int db_port, int ssh_port, int local_port) {
  return log_call(LogContract::ModuleMethod, "set_ssh_tunnel_connection", [&] {
    SshTunnelParams params;
    params.ssh_host = ssh_host;
    params.ssh_port = ssh_port;
    params.user = user;
    params.password = password;
    params.remote_host = db_host;
    params.remote_port = db_port;
    params.local_port = local_port;
    return std::make_unique<SshTunnel>(params);
  }, ssh_host, user, Secret{password}, db_host, db_port, ssh_port, local_port);
}

}  // namespace dorvex
