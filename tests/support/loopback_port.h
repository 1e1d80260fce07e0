// Free TCP ports on 127.0.0.1 for the private servers of tests, safe when test processes run side
// by side (ctest -j, several worktrees on one machine).
//
// Binding to port 0 and closing again is not enough: the port is free only until somebody else
// binds it, and two processes doing that at once can be handed the same port. Here a port is
// claimed, not just probed:
// - Each claimed port is held by an exclusive flock(2) on /tmp/dorvex-test-ports/<port>.lock for
//   the life of the claiming process. The kernel drops the lock when the process ends (crash
//   included), so nothing is left to clean up and no claim can go stale. Within one process the
//   second open of a lock file conflicts with the first too, so no process gets a port twice.
// - Ports come from a fixed range below the kernel's ephemeral range (ip_local_port_range), so the
//   source port of an outgoing connection (a client talking to another test's server) never takes
//   a port between its claim and the server's bind. Each process starts at a place in the range
//   derived from its pid, so parallel processes rarely contend for the same lock files.
// - A claimed port is also bound once to check nothing else (outside this scheme) listens on it.
#pragma once

namespace dorvex::testing {

// A port on 127.0.0.1 that nothing is bound to and that no other test process is handed while
// this one lives. Throws std::runtime_error when the whole range is taken.
int free_loopback_port();

}  // namespace dorvex::testing
