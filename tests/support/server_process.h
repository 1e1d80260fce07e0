// Building blocks of the private server fixtures (real_servers.h, ftp_server.h): temporary
// folders, background server processes, waiting for a port, and login accounts that exist only
// inside a server's own mount namespace. Failures throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace dorvex::testing {

// A fresh folder /tmp/<prefix>_XXXXXX (mode 0700).
std::string make_temp_dir(const std::string& prefix);

// Starts argv in the background (its own process group) with stdout and stderr appended to
// log_file. With binds, the program runs in a private mount namespace where each (source, target)
// file is bound over target; the rest of the machine keeps seeing the real files.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log_file,
            const std::vector<std::pair<std::string, std::string>>& binds = {});

// True when pid has ended (and reaps it).
bool exited(pid_t pid);
// SIGTERM, then SIGKILL after 15 s; waits for the end. Nothing for pid <= 0.
void stop_process(pid_t pid);
// True when a TCP connection to 127.0.0.1:port succeeds.
bool port_accepts(int port);
std::string read_file(const std::string& path);
// Throws unless rc is 0, with what and the program's output.
void check(int rc, const std::string& what, const std::string& output);

// Private copies of /etc/passwd and /etc/shadow (dir/passwd, dir/shadow) that add a login account
// for user with password, to be bound over the real files in a server's mount namespace (spawn's
// binds): the machine's own account files are never written.
struct PrivateAccount {
  std::string passwd_file;
  std::string shadow_file;
  uid_t uid;
};
PrivateAccount make_private_account(const std::string& dir, const std::string& user, const std::string& password,
                                    const std::string& home = "/nonexistent", const std::string& shell = "/bin/false");

}  // namespace dorvex::testing
