// An SSH tunnel for a database connection: password authentication with libssh2 and local
// forwarding from a port on 127.0.0.1 (never any other address) to the database host and port as
// the SSH server sees them.
//
// The forwarding is served by a forked helper process (the agent uses no threads): the handle
// binds the local port, forks the helper, and returns once the helper has connected, checked the
// host key and logged in (or throws Error with the reason). Destroying the handle stops the helper
// (SIGTERM, then SIGKILL) and reaps it; the helper also ends when its parent dies.
//
// Host keys: the first key a server (host and port) shows is accepted and remembered in the
// known-hosts file (OpenSSH format, mode 0600, default <app dir>/ssh_known_hosts); a later,
// different key for the same server is refused with SSH_HOST_KEY_CHANGED.
// The connection and login are bounded by the current deadline, or 30 seconds without one.
#pragma once

#include <memory>
#include <string>

#include "core/unique_fd.h"
#include "platform/child_process.h"

namespace dorvex {

struct SshTunnelParams {
  std::string ssh_host;
  int ssh_port = 22;
  std::string user;
  std::string password;
  std::string remote_host;   // the database host as the SSH server sees it
  int remote_port = 0;
  int local_port = 0;        // 0: the kernel picks a free port
  std::string known_hosts_file;  // empty: <app dir>/ssh_known_hosts
};

class SshTunnel {
 public:
  // Opens the tunnel; throws Error (SSH_TUNNEL_FAILED or SSH_HOST_KEY_CHANGED) when it cannot.
  explicit SshTunnel(const SshTunnelParams& params);
  ~SshTunnel() = default;  // the helper is stopped and reaped by its ChildProcess handle
  SshTunnel(const SshTunnel&) = delete;
  SshTunnel& operator=(const SshTunnel&) = delete;

  int local_port() const { return local_port_; }
  pid_t helper_pid() const { return helper_.pid(); }

 private:
  struct Endpoints {
    UniqueFd listener;
    int port = 0;
    UniqueFd status_read;
    UniqueFd status_write;
  };
  SshTunnel(const SshTunnelParams& params, Endpoints endpoints);
  static Endpoints make_endpoints(int local_port);
  static ChildProcess start_helper(const SshTunnelParams& params, Endpoints& endpoints);

  int local_port_ = 0;
  ChildProcess helper_;
};

// Opens a tunnel (see above) and returns it.
std::unique_ptr<SshTunnel> set_ssh_tunnel_connection(const std::string& ssh_host, const std::string& user,
                                                     const std::string& password, const std::string& db_host,
                                                     int db_port, int ssh_port, int local_port);

}  // namespace dorvex
