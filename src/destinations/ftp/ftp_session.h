// One FTP or FTPS session over libcurl: a single easy handle (and so one control connection,
// reused from command to command) per session, opened by connect() and closed by close() or the
// destructor.
//
// Protocols: plain FTP; explicit TLS (AUTH TLS on the control connection, then PBSZ 0 / PROT P
// so the data connections are encrypted too); implicit TLS (TLS from the first byte, ftps://).
// All three connect to the configured port. Data connections are passive (EPSV, then PASV).
// TLS always verifies the server's certificate and name, against the system CA store or the
// host's trust file (destinations/ftp/ftp_trust.h).
//
// Remote places: a folder is "" (the login folder) or an absolute folder "/a/b/" (the server's
// root is "/"); a name is an object name inside it (destinations/object_names.h rules, and no
// control characters, which would end an FTP command line). Every other name is refused with
// DESTINATION_BAD_NAME before anything is sent.
//
// Secrets: the password travels only through libcurl's credential options, never in a URL, so
// neither libcurl's error texts nor our own can show it; it is registered with the log's masking.
//
// Errors: Error with FTP_OPERATION_FAILED naming the server, the operation, the remote path and
// libcurl's reason (which includes the server's reply). When the current deadline
// (util/deadline.h) runs out first, TimeoutError. Not thread-safe; one session per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "destinations/ftp/ftp_protocol.h"

namespace dorvex {

struct FtpEndpoint {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  FtpProtocol protocol = FtpProtocol::Ftp;
};

class FtpSession {
 public:
  // Throws Error for the SFTP protocol (FTP_NOT_AN_FTP_PROTOCOL) or an empty or malformed host.
  explicit FtpSession(FtpEndpoint endpoint);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Connects and logs in (a wrong password or a refused certificate fails here). Later operations
  // reconnect by themselves when the server dropped the connection.
  void connect();
  // Ends the session (QUIT). Never throws.
  void close() noexcept;

  // The names of an NLST of folder, as the server writes them ("." and ".." left out).
  std::vector<std::string> name_list(const std::string& folder);
  // Creates the folder name inside folder (MKD).
  void make_folder(const std::string& folder, const std::string& name);
  // Stores the local file under folder + name in binary type. The data goes to a temporary name
  // beside it (TEMPORARY_UPLOAD_PREFIX + name) and is renamed into place (RNFR/RNTO) only when
  // complete, so an interrupted upload never leaves a partial file under name; after a failure
  // the temporary file is deleted when the server still allows it. Folders of the name's own
  // ("job/part") are created when missing.
  void upload(const std::string& local_path, const std::string& folder, const std::string& name);
  // The server's SIZE of folder + name, asked in binary type (TYPE I) when binary is true and in
  // ASCII type (TYPE A) otherwise.
  std::int64_t size(const std::string& folder, const std::string& name, bool binary);
  // DELE of folder + name.
  void remove(const std::string& folder, const std::string& name);
  // RETR of folder + name in binary type into a new file local_path (mode 0600, created
  // O_CREAT|O_EXCL|O_NOFOLLOW: an existing file or link there is an error). A failed download
  // removes the partial file.
  void download(const std::string& folder, const std::string& name, const std::string& local_path);

  const FtpEndpoint& endpoint() const { return endpoint_; }

 private:
  struct Handle;
  void* prepare(const std::string& url);
  void perform(const std::string& operation, const std::string& remote_path);

  FtpEndpoint endpoint_;
  std::string base_url_;
  std::unique_ptr<Handle> handle_;
};

// Throws Error (DESTINATION_BAD_NAME) unless name is a safe object name without control characters.
void check_ftp_name(const std::string& name);

// The largest block libcurl sends in one read of an upload.
inline constexpr long FTP_UPLOAD_BLOCK_BYTES = 2L * 1024 * 1024;

}  // namespace dorvex
