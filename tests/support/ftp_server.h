// A private vsftpd for FTP and FTPS tests, on a free loopback port with a passive port range,
// its files in a fresh temporary folder. The login user exists only inside vsftpd's own mount
// namespace (support/server_process.h) and is locked into its home folder, which is the server's
// "/". TLS modes use a self-signed certificate for 127.0.0.1 made at start with openssl;
// vsftpd then refuses logins and data connections in the clear (so PROT P is proven).
//
// Starts in the constructor (bounded wait; std::runtime_error with vsftpd's log when it does not
// come up), stops and removes everything in the destructor. Call skip_reason_without({"vsftpd",
// "openssl"}) first (support/real_servers.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dorvex::testing {

enum class FtpServerMode { Plain, Explicit, Implicit };

class FtpServer {
 public:
  // max_rate_bytes > 0 limits each transfer to that many bytes per second (to catch one midway).
  explicit FtpServer(FtpServerMode mode, long max_rate_bytes = 0);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The login folder on disk: the server's "/" (ends without "/").
  const std::string& root() const { return root_; }
  // The server certificate in PEM form ("" in plain mode).
  std::string certificate_file() const;
  // The commands the server received, in order, as written ("TYPE I", "SIZE db.zip"); the
  // password is logged by vsftpd as "PASS <password>".
  std::vector<std::string> received_commands() const;
  // Kills every session process now (control and data connections drop), not the listener.
  void drop_sessions();

 private:
  void start(FtpServerMode mode, long max_rate_bytes);
  void stop() noexcept;
  std::string dir_;
  std::string root_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace dorvex::testing
