// One SFTP session over libssh2: a TCP connection, an SSH session and its SFTP channel, all
// released (in reverse order) when the object is destroyed. Blocking; one thread at a time.
//
// Connecting: TCP (bounded by the current deadline, or 30 seconds), SSH handshake preferring an
// RSA host key, then, before any authentication, the pinned fingerprint (when one is given:
// MD5 of the RSA host key, FingerprintMismatch when it differs, SFTP_NO_RSA_HOST_KEY when the
// server shows no RSA key) and the known-hosts rule (native/ssh_connect.h: a new server's key is
// recorded, a changed one refused with HostKeyRefused); then a password or private-key login
// (key text from private_key_for_login, loaded from memory only; a login is by key when key_login
// is set or private_key is not empty).
//
// Remote paths: a folder is absolute ("" means "/"); a file name from service data must be one
// plain name (no "/", not "." or "..", no NUL), else SFTP_UNSAFE_NAME, before anything is sent.
//
// Transfers stream through fixed buffers (memory is flat in the file's size). An upload writes
// a temporary name in the target folder (TEMPORARY_UPLOAD_PREFIX + name + "-" + random hex, which
// listings of destinations leave out) and renames it over the final name only when every byte
// was acknowledged; a failed upload removes its temporary file when it still can. A download
// creates the local file O_CREAT|O_EXCL|O_NOFOLLOW 0600 and removes it again on failure.
// Errors are Error with SFTP_* texts naming the operation, the path and the server's status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "destinations/ftp/secret_text.h"

namespace dorvex {

struct SftpLogin {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;                  // used unless the login is by key
  std::string private_key;               // key text in any form private_key_for_login accepts
  bool key_login = false;                // log in by private_key even when it is empty (which fails)
  std::string key_passphrase;
  std::string expected_fingerprint;      // 32 lower-case hex digits; "" = not checked
  std::string known_hosts_file;          // "" = <app dir>/ssh_known_hosts
};

// Reads up to size bytes into buffer; returns 0 at the end. Throws Error on failure.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

class SftpSession {
 public:
  explicit SftpSession(const SftpLogin& login);  // connects; throws Error
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // "MD5:aa:bb:..." of the host key the session negotiated.
  const std::string& host_key_fingerprint() const;

  // Creates each missing level of folder, starting from "/".
  void create_folders(const std::string& folder);
  // Uploads the local file as folder/name (see above).
  void upload_file(const std::string& local_path, const std::string& folder, const std::string& name);
  // The same, from any source of bytes.
  void upload(const ByteSource& source, const std::string& folder, const std::string& name);
  std::uint64_t file_size(const std::string& folder, const std::string& name);
  // The names in folder, "." and ".." left out, sorted.
  std::vector<std::string> list(const std::string& folder);
  void remove(const std::string& folder, const std::string& name);
  void download(const std::string& folder, const std::string& name, const std::string& local_path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The fingerprint ("MD5:aa:bb:...") of the server's RSA host key, from a handshake without login
// and without touching the known-hosts file. Throws Error (SFTP_CONNECT_FAILED,
// SFTP_NO_RSA_HOST_KEY).
std::string get_fingerprint_from_server(const std::string& host, int port);

// folder + "/" + name after the name checks above ("" folder: "/" + name). Throws Error.
std::string remote_file_path(const std::string& folder, const std::string& name);

}  // namespace dorvex
