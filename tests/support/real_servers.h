// Private database and SSH servers for tests that need the real thing: a MariaDB, a PostgreSQL 15
// and an sshd, each on a free loopback port with its data in a fresh temporary folder. Each
// fixture starts its server in the constructor (bounded wait; throws std::runtime_error with the
// server's own log when it does not come up) and stops it and removes everything in the
// destructor. Tests call skip_reason_without() first: a missing binary skips the test unless
// DORVEX_REQUIRE_REAL_SERVERS is set (then the test runs and fails loudly).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/loopback_port.h"

namespace dorvex::testing {

// "" when every program exists (or real servers are required), else the reason to skip.
std::string skip_reason_without(const std::vector<std::string>& programs);

// Runs argv to completion (no shell); returns its exit code and puts stdout+stderr in *output.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                const std::vector<std::string>& extra_env = {});

// The server writes a binary log ("binlog.*" with its index in data_dir()) as server 1.
class MariaDbServer {
 public:
  struct Options {
    std::string binlog_format;  // "ROW", "MIXED", ...; empty: the server's default (MIXED)
    // The server runs under a stand-in for "the MySQL service": service_command() with "start",
    // "stop" or "restart", which a test hands the agent (deployment key mysql_service_command).
    bool service_controlled = false;
  };
  MariaDbServer();
  explicit MariaDbServer(Options options);
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string data_dir() const { return dir_ + "/data"; }
  // A user with every privilege and a password full of shell characters.
  static constexpr const char* kUser = "dorvex_test";
  static constexpr const char* kPassword = "p@ss w0rd'\"$(x)`;";
  // Runs SQL as root over the private socket (in database when given); returns the output
  // (tab-separated, no headers); throws on failure.
  std::string sql(const std::string& statements, const std::string& database = "") const;

  // Stops the server process and starts it again on the same port and data (a server that goes
  // away and comes back).
  void halt();
  void resume();
  // The stand-in service program (service_controlled only).
  std::string service_command() const { return dir_ + "/mysqlctl"; }

 private:
  void start();
  void launch();
  void stop() noexcept;
  void write_service_command(const std::vector<std::string>& server_argv) const;
  Options options_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  // The superuser "postgres", whose TCP logins need this password (scram).
  static constexpr const char* kUser = "postgres";
  static constexpr const char* kPassword = "pg p@ss'\"$(x)";
  const std::string& socket_dir() const { return dir_; }
  // Runs SQL in the database over the private socket; returns the output (-tA); throws on failure.
  std::string sql(const std::string& statements, const std::string& database = "postgres") const;

 private:
  void start();
  void stop() noexcept;
  std::string dir_;
  int port_ = 0;
  bool started_ = false;
};

// An sshd whose login user (with a password) exists only inside the sshd's own mount namespace.
// It has an Ed25519 and an RSA host key, serves SFTP (internal-sftp) and accepts the public keys
// given to authorize_key(). The user owns files_dir() (an absolute path on the machine, as SFTP
// clients see it). With allow_sha1_rsa, it also accepts the SHA-1 "ssh-rsa" signatures that
// OpenSSH turns off by default (host key and user keys), which libssh2 1.10 needs for RSA.
class SshServer {
 public:
  struct Options {
    bool allow_sha1_rsa = false;
  };
  SshServer();
  explicit SshServer(Options options);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& dir() const { return dir_; }
  std::string files_dir() const { return dir_ + "/files"; }
  // The RSA host key's public half (OpenSSH .pub format).
  std::string rsa_host_key_file() const { return dir_ + "/host_rsa_key.pub"; }
  // The RSA host key's MD5 fingerprint as ssh-keygen prints it, without "MD5:" ("aa:bb:...").
  std::string rsa_host_key_md5() const;
  // Adds one OpenSSH public key line to the user's authorized keys.
  void authorize_key(const std::string& public_key_line) const;
  // Kills every session process now (their connections drop), not the listener.
  void drop_sessions() const;

 private:
  void start();
  void stop() noexcept;
  void write_service_command(const std::vector<std::string>& server_argv) const;
  Options options_;
  std::string dir_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  std::string passwd_copy_;
  std::string shadow_copy_;
  pid_t pid_ = -1;
};

}  // namespace dorvex::testing
