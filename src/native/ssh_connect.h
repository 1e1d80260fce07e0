// The pieces every libssh2 client of the agent shares: a TCP connection bounded by a deadline,
// the session's last error text, and the known-hosts rule.
//
// Known hosts: the first key a server (host and port) shows is accepted and remembered in the
// known-hosts file (OpenSSH format, mode 0600); a later, different key for the same server is
// refused with HostKeyRefused (SSH_HOST_KEY_CHANGED). Not thread-safe against other writers of
// the same file; the agent runs its SSH clients one at a time.
#pragma once

#include <libssh2.h>

#include <chrono>
#include <string>

#include "core/errors.h"
#include "core/unique_fd.h"

namespace dorvex {

// A host key that differs from the remembered one; the text is SSH_HOST_KEY_CHANGED.
class HostKeyRefused : public Error {
 public:
  using Error::Error;
};

// The moment a connection and login must be done by: the current deadline, or 30 seconds from
// now when there is none or it is later.
std::chrono::steady_clock::time_point ssh_connect_deadline();

// Milliseconds left until when, at least min_ms.
int millis_until(std::chrono::steady_clock::time_point when, int min_ms = 0);

// A blocking TCP connection to host:port (any address family), bounded by the deadline.
// Throws Error with the reason.
UniqueFd connect_tcp(const std::string& host, int port, std::chrono::steady_clock::time_point deadline);

// The session's last error text, or "unknown SSH error".
std::string ssh_session_error(LIBSSH2_SESSION* session);

// Checks the key the session's server showed against the known-hosts file: accepts and records
// a server not seen before, refuses a changed key (HostKeyRefused). Throws Error when the file
// cannot be read or written.
void check_known_host_key(LIBSSH2_SESSION* session, const std::string& host, int port, const std::string& file);

}  // namespace dorvex
