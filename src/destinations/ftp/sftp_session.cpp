#include "destinations/ftp/sftp_session.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "destinations/ftp/putty_key.h"
#include "destinations/ftp/ssh_fingerprint.h"
#include "destinations/local_transfer.h"
#include "native/ssh_connect.h"
#include "util/deadline.h"
#include "util/random_source.h"
#include "util/working_area.h"

namespace dorvex {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;
// Uploads keep up to this much in flight: libssh2 pipelines the whole buffer it is given.
constexpr std::size_t kWriteWindow = 2 * 1024 * 1024;
constexpr const char* kRsaHostKeys = "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
// RSA first, so that every session with a server negotiates the key a fingerprint is about; the
// rest in libssh2's own order.
constexpr const char* kHostKeysRsaFirst =
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,ssh-ed25519";

struct LibraryUse {
  LibraryUse() {
    if (libssh2_init(0) != 0) throw Error("libssh2_init failed");
  }
  ~LibraryUse() { libssh2_exit(); }
  LibraryUse(const LibraryUse&) = delete;
  LibraryUse& operator=(const LibraryUse&) = delete;
};

struct SessionFree {
  void operator()(LIBSSH2_SESSION* s) const {
    libssh2_session_disconnect(s, "done");
    libssh2_session_free(s);
  }
};
struct SftpFree {
  void operator()(LIBSSH2_SFTP* s) const { libssh2_sftp_shutdown(s); }
};
struct HandleFree {
  void operator()(LIBSSH2_SFTP_HANDLE* h) const { libssh2_sftp_close_handle(h); }
};
using SessionPtr = std::unique_ptr<LIBSSH2_SESSION, SessionFree>;
using SftpPtr = std::unique_ptr<LIBSSH2_SFTP, SftpFree>;
using HandlePtr = std::unique_ptr<LIBSSH2_SFTP_HANDLE, HandleFree>;

std::string status_text(unsigned long status) {
  switch (status) {
    case LIBSSH2_FX_EOF: return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
    case LIBSSH2_FX_FAILURE: return "failure";
    case LIBSSH2_FX_BAD_MESSAGE: return "bad message";
    case LIBSSH2_FX_NO_CONNECTION: return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST: return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED: return "operation unsupported";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT: return "write protected";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "no space on the file system";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "quota exceeded";
    case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
    default: return "SFTP status " + std::to_string(status);
  }
}

// The names of the list that this libssh2 supports, in the list's order. (libssh2 1.10 strips
// unknown names itself with an overlapping memcpy, so they never reach it.)
std::string supported_only(LIBSSH2_SESSION* session, std::string_view wished) {
  const char** algs = nullptr;
  int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
  std::vector<std::string_view> supported(algs, algs + std::max(count, 0));
  if (algs != nullptr) libssh2_free(session, algs);
  std::string out;
  std::size_t start = 0;
  while (start < wished.size()) {
    std::size_t comma = std::min(wished.find(',', start), wished.size());
    std::string_view name = wished.substr(start, comma - start);
    if (std::find(supported.begin(), supported.end(), name) != supported.end()) {
      out += (out.empty() ? "" : ",") + std::string(name);
    }
    start = comma + 1;
  }
  return out;
}

// A session over a connected socket, handshaken with the given host-key preference.
SessionPtr handshake(int socket, const char* host_keys, Deadline deadline, const std::string& host, int port) {
  SessionPtr session(libssh2_session_init());
  if (!session) throw Error(app_output("SFTP_CONNECT_FAILED", host, port, "libssh2_session_init failed"));
  libssh2_session_set_blocking(session.get(), 1);
  libssh2_session_set_timeout(session.get(), millis_until(deadline, 1));
  if (libssh2_session_method_pref(session.get(), LIBSSH2_METHOD_HOSTKEY,
                                  supported_only(session.get(), host_keys).c_str()) != 0) {
    throw Error(app_output("SFTP_CONNECT_FAILED", host, port, ssh_session_error(session.get())));
  }
  if (libssh2_session_handshake(session.get(), socket) != 0) {
    if (host_keys == std::string_view(kRsaHostKeys) &&
        libssh2_session_last_errno(session.get()) == LIBSSH2_ERROR_KEX_FAILURE) {
      throw Error(app_output("SFTP_NO_RSA_HOST_KEY", host, port));
    }
    throw Error(app_output("SFTP_CONNECT_FAILED", host, port, ssh_session_error(session.get())));
  }
  return session;
}

// The MD5 fingerprint of the session's host key, which must be RSA.
std::string rsa_fingerprint(LIBSSH2_SESSION* session, const std::string& host, int port) {
  std::size_t length = 0;
  int type = 0;
  if (libssh2_session_hostkey(session, &length, &type) == nullptr || type != LIBSSH2_HOSTKEY_TYPE_RSA) {
    throw Error(app_output("SFTP_NO_RSA_HOST_KEY", host, port));
  }
  const char* md5 = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_MD5);
  if (md5 == nullptr) throw Error(app_output("SFTP_NO_RSA_HOST_KEY", host, port));
  return md5_fingerprint(std::string_view(md5, 16));
}

bool safe_level(std::string_view level) {
  return !level.empty() && level != "." && level != ".." && level.find('/') == std::string_view::npos &&
         level.find('\0') == std::string_view::npos;
}

// "/" + the folder's non-empty levels joined by "/"; refuses "." and ".." levels.
std::string folder_path(const std::string& folder) {
  std::string path;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    std::string_view level = std::string_view(folder).substr(start, slash - start);
    if (!level.empty()) {
      if (!safe_level(level)) throw Error(app_output("SFTP_UNSAFE_NAME", folder));
      path += "/";
      path += level;
    }
    start = slash + 1;
  }
  return path.empty() ? "/" : path;
}

std::string random_suffix() {
  unsigned char bytes[6];
  fill_random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {kHex[b >> 4], kHex[b & 0xf]};
  return out;
}

}  // namespace

std::string remote_file_path(const std::string& folder, const std::string& name) {
  if (!safe_level(name)) throw Error(app_output("SFTP_UNSAFE_NAME", name));
  std::string base = folder_path(folder);
  return (base == "/" ? "" : base) + "/" + name;
}

struct SftpSession::State {
  std::string host;
  int port = 0;
  LibraryUse library;
  UniqueFd socket;
  SessionPtr session;
  SftpPtr sftp;
  std::string fingerprint;

  // Operations after the login are bounded by the caller's deadline only.
  void apply_deadline() {
    auto deadline = current_deadline();
    libssh2_session_set_timeout(session.get(), deadline ? millis_until(*deadline, 1) : 0);
  }

  std::string last_error() {
    if (libssh2_session_last_errno(session.get()) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
      return status_text(libssh2_sftp_last_error(sftp.get()));
    }
    return ssh_session_error(session.get());
  }

  bool last_was(unsigned long status) {
    return libssh2_session_last_errno(session.get()) == LIBSSH2_ERROR_SFTP_PROTOCOL &&
           libssh2_sftp_last_error(sftp.get()) == status;
  }

  [[noreturn]] void fail(const char* operation, const std::string& path) {
    throw Error(app_output("SFTP_OPERATION_FAILED", operation, path, last_error()));
  }

  // Whether path exists; its attributes in *attrs. Throws for errors other than "no such file".
  bool stat(const std::string& path, LIBSSH2_SFTP_ATTRIBUTES* attrs) {
    if (libssh2_sftp_stat_ex(sftp.get(), path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT, attrs) ==
        0) {
      return true;
    }
    if (last_was(LIBSSH2_FX_NO_SUCH_FILE) || last_was(LIBSSH2_FX_NO_SUCH_PATH)) return false;
    fail("stat", path);
  }

  HandlePtr open(const std::string& path, unsigned long flags, long mode, const char* operation) {
    HandlePtr handle(libssh2_sftp_open_ex(sftp.get(), path.data(), static_cast<unsigned>(path.size()), flags, mode,
                                          LIBSSH2_SFTP_OPENFILE));
    if (!handle) fail(operation, path);
    return handle;
  }

  int rename(const std::string& from, const std::string& to) {
    return libssh2_sftp_rename_ex(sftp.get(), from.data(), static_cast<unsigned>(from.size()), to.data(),
                                  static_cast<unsigned>(to.size()),
                                  LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                      LIBSSH2_SFTP_RENAME_NATIVE);
  }

  int unlink(const std::string& path) {
    return libssh2_sftp_unlink_ex(sftp.get(), path.data(), static_cast<unsigned>(path.size()));
  }
};

SftpSession::SftpSession(const SftpLogin& login) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.host = login.host;
  s.port = login.port;
  const Deadline deadline = ssh_connect_deadline();
  try {
    s.socket = connect_tcp(login.host, login.port, deadline);
  } catch (const Error& error) {
    throw Error(app_output("SFTP_CONNECT_FAILED", login.host, login.port, error.what()));
  }
  const bool pinned = !login.expected_fingerprint.empty();
  s.session = handshake(s.socket.get(), pinned ? kRsaHostKeys : kHostKeysRsaFirst, deadline, login.host, login.port);
  std::size_t length = 0;
  int type = 0;
  if (libssh2_session_hostkey(s.session.get(), &length, &type) != nullptr && type == LIBSSH2_HOSTKEY_TYPE_RSA) {
    s.fingerprint = rsa_fingerprint(s.session.get(), login.host, login.port);
  }
  if (pinned) {
    if (s.fingerprint.empty()) throw Error(app_output("SFTP_NO_RSA_HOST_KEY", login.host, login.port));
    check_fingerprints(parse_finger_print(s.fingerprint), login.expected_fingerprint);
  }
  check_known_host_key(s.session.get(), login.host, login.port,
                       login.known_hosts_file.empty() ? app_path("ssh_known_hosts") : login.known_hosts_file);

  int rc;
  if (login.key_login || !login.private_key.empty()) {
    const bool converted = is_ppk_text(login.private_key);
    SecretText key = private_key_for_login(login.private_key, login.key_passphrase);
    rc = libssh2_userauth_publickey_frommemory(s.session.get(), login.user.data(), login.user.size(), nullptr, 0,
                                               key.str().data(), key.size(),
                                               converted ? nullptr : login.key_passphrase.c_str());
  } else {
    rc = libssh2_userauth_password_ex(s.session.get(), login.user.data(), static_cast<unsigned>(login.user.size()),
                                      login.password.data(), static_cast<unsigned>(login.password.size()), nullptr);
  }
  if (rc != 0) {
    throw Error(app_output("SFTP_LOGIN_FAILED", login.host, login.port, login.user, ssh_session_error(s.session.get())));
  }
  s.sftp.reset(libssh2_sftp_init(s.session.get()));
  if (!s.sftp) throw Error(app_output("SFTP_CONNECT_FAILED", login.host, login.port, ssh_session_error(s.session.get())));
}

SftpSession::~SftpSession() = default;

const std::string& SftpSession::host_key_fingerprint() const { return state_->fingerprint; }

void SftpSession::create_folders(const std::string& folder) {
  State& s = *state_;
  s.apply_deadline();
  std::string target = folder_path(folder);
  std::string path;
  std::size_t start = 1;
  while (start < target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    path = target.substr(0, slash);
    start = slash + 1;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (s.stat(path, &attrs)) {
      if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) {
        throw Error(app_output("SFTP_OPERATION_FAILED", "mkdir", path, "a file of that name exists"));
      }
      continue;
    }
    if (libssh2_sftp_mkdir_ex(s.sftp.get(), path.data(), static_cast<unsigned>(path.size()), 0755) != 0) {
      // Another client may have made it meanwhile.
      std::string reason = s.last_error();
      if (!s.stat(path, &attrs)) throw Error(app_output("SFTP_OPERATION_FAILED", "mkdir", path, reason));
    }
  }
}

void SftpSession::upload_file(const std::string& local_path, const std::string& folder, const std::string& name) {
  UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) throw Error(app_output("SFTP_LOCAL_READ_FAILED", local_path, std::strerror(errno)));
  upload(
      [&](char* buffer, std::size_t size) -> std::size_t {
        while (true) {
          ssize_t n = ::read(file.get(), buffer, size);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) throw Error(app_output("SFTP_LOCAL_READ_FAILED", local_path, std::strerror(errno)));
        }
      },
      folder, name);
}

void SftpSession::upload(const ByteSource& source, const std::string& folder, const std::string& name) {
  State& s = *state_;
  s.apply_deadline();
  const std::string final_path = remote_file_path(folder, name);
  const std::string temp_path =
      remote_file_path(folder, std::string(TEMPORARY_UPLOAD_PREFIX) + name + "-" + random_suffix());

  // Removes the temporary file unless it was renamed into place.
  struct TempFile {
    State& state;
    const std::string& path;
    bool placed = false;
    ~TempFile() {
      if (!placed) state.unlink(path);
    }
  };
  HandlePtr handle = s.open(temp_path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, 0600, "upload");
  TempFile temp{s, temp_path};

  // The window's bytes [front, back) are not acknowledged yet; libssh2 remembers how many of
  // them it has sent, so they are handed again each time, followed by new ones. The window is
  // compacted and refilled whenever less than half of it is in flight.
  std::vector<char> window(kWriteWindow);
  std::size_t front = 0, back = 0;
  bool source_done = false;
  while (true) {
    if (!source_done && back - front < window.size() / 2) {
      std::memmove(window.data(), window.data() + front, back - front);
      back -= front;
      front = 0;
      while (!source_done && back < window.size()) {
        std::size_t n = source(window.data() + back, window.size() - back);
        if (n == 0) source_done = true;
        back += n;
      }
    }
    if (back == front) break;
    ssize_t written = libssh2_sftp_write(handle.get(), window.data() + front, back - front);
    if (written < 0) s.fail("upload", temp_path);
    front += static_cast<std::size_t>(written);
  }
  if (libssh2_sftp_close_handle(handle.release()) != 0) s.fail("upload", temp_path);

  if (s.rename(temp_path, final_path) != 0) {
    // Servers of SFTP version 3 (OpenSSH) refuse to rename over an existing file: the old file of
    // that name goes first.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    std::string reason = s.last_error();
    if (!s.stat(final_path, &attrs) || s.unlink(final_path) != 0 || s.rename(temp_path, final_path) != 0) {
      throw Error(app_output("SFTP_OPERATION_FAILED", "rename", final_path, reason));
    }
  }
  temp.placed = true;
}

std::uint64_t SftpSession::file_size(const std::string& folder, const std::string& name) {
  State& s = *state_;
  s.apply_deadline();
  std::string path = remote_file_path(folder, name);
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (libssh2_sftp_stat_ex(s.sftp.get(), path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT,
                           &attrs) != 0) {
    s.fail("stat", path);
  }
  if (!(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
    throw Error(app_output("SFTP_OPERATION_FAILED", "stat", path, "the server gave no size"));
  }
  return attrs.filesize;
}

std::vector<std::string> SftpSession::list(const std::string& folder) {
  State& s = *state_;
  s.apply_deadline();
  std::string path = folder_path(folder);
  HandlePtr dir(libssh2_sftp_open_ex(s.sftp.get(), path.data(), static_cast<unsigned>(path.size()), 0, 0,
                                     LIBSSH2_SFTP_OPENDIR));
  if (!dir) s.fail("list", path);
  std::vector<std::string> names;
  char name[1024];
  while (true) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    int n = libssh2_sftp_readdir_ex(dir.get(), name, sizeof name, nullptr, 0, &attrs);
    if (n == 0) break;
    if (n < 0) s.fail("list", path);
    std::string entry(name, static_cast<std::size_t>(n));
    if (entry != "." && entry != "..") names.push_back(std::move(entry));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void SftpSession::remove(const std::string& folder, const std::string& name) {
  State& s = *state_;
  s.apply_deadline();
  std::string path = remote_file_path(folder, name);
  if (s.unlink(path) != 0) s.fail("remove", path);
}

void SftpSession::download(const std::string& folder, const std::string& name, const std::string& local_path) {
  State& s = *state_;
  s.apply_deadline();
  std::string path = remote_file_path(folder, name);
  HandlePtr handle = s.open(path, LIBSSH2_FXF_READ, 0, "download");
  UniqueFd out = create_new_file(local_path, 0600);
  // Removes the partial local file unless every byte arrived.
  struct LocalFile {
    const std::string& path;
    bool complete = false;
    ~LocalFile() {
      if (!complete) ::unlink(path.c_str());
    }
  } local{local_path};
  std::vector<char> buffer(kReadBlock);
  while (true) {
    ssize_t n = libssh2_sftp_read(handle.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) s.fail("download", path);
    write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), local_path);
  }
  if (out.reset() != 0) {
    throw Error(app_output("SFTP_OPERATION_FAILED", "download", path, std::strerror(errno)));
  }
  local.complete = true;
}

std::string get_fingerprint_from_server(const std::string& host, int port) {
  LibraryUse library;
  const Deadline deadline = ssh_connect_deadline();
  UniqueFd socket;
  try {
    socket = connect_tcp(host, port, deadline);
  } catch (const Error& error) {
    throw Error(app_output("SFTP_CONNECT_FAILED", host, port, error.what()));
  }
  SessionPtr session = handshake(socket.get(), kRsaHostKeys, deadline, host, port);
  return rsa_fingerprint(session.get(), host, port);
}

}  // namespace dorvex
