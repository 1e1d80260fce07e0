#include "destinations/ftp/ftp_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "destinations/ftp/ftp_trust.h"
#include "destinations/local_transfer.h"
#include "destinations/object_names.h"
#include "log/log.h"
#include "service/curl_library.h"
#include "service/service_address.h"
#include "util/deadline.h"
#include "util/strings.h"
#include "util/working_area.h"

namespace dorvex {

namespace {

// The largest block libcurl takes in one write of a download (its own maximum).
constexpr long kDownloadBlockBytes = 512L * 1024;
// A name list longer than this is not a destination folder we can work with.
constexpr std::size_t kMaxListingBytes = 64UL * 1024 * 1024;
// A curl time-out this close to the deadline counts as the deadline's.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);

const CurlLibrary& curl() { return curl_library(); }

using CommandList = CurlList;

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// libcurl hands an FTP "header" (the size and date of a SIZE/MDTM) to the write callback when
// there is no body; its default callback would print it on our standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// "" or "/a/b/" (every level a safe name).
void check_folder(const std::string& folder) {
  if (folder.empty() || folder == "/") return;
  if (folder.front() != '/' || folder.back() != '/') throw Error(app_output("DESTINATION_BAD_NAME", folder));
  check_ftp_name(folder.substr(1, folder.size() - 2));
}

// The name's levels percent-encoded and joined with "/".
std::string encode_levels(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    out += percent_encode(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out += '/';
    path.remove_prefix(slash + 1);
  }
  return out;
}

// URL path of a folder: the login folder is "", an absolute folder starts with "%2F", which
// libcurl sends as "CWD /" before the levels.
std::string folder_url_path(const std::string& folder) {
  if (folder.empty()) return "";
  if (folder == "/") return "%2F/";
  return "%2F" + encode_levels(std::string_view(folder).substr(1, folder.size() - 2)) + "/";
}

struct SplitName {
  std::string parent;  // "" or "job/"
  std::string base;
};

SplitName split_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

bool deadline_reached() {
  auto deadline = current_deadline();
  return deadline && std::chrono::steady_clock::now() + kDeadlineSlack >= *deadline;
}

struct UploadSource {
  int fd = -1;
  std::int64_t expected = 0;
  std::int64_t sent = 0;
  int read_errno = 0;
  bool shrank = false;
};

size_t read_block(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<UploadSource*>(user);
  while (true) {
    const ssize_t got = ::read(source->fd, buffer, size * count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      source->read_errno = errno;
      return CURL_READFUNC_ABORT;
    }
    // A file that ends before its size said would arrive as a short backup: refuse it.
    if (got == 0 && source->sent < source->expected) {
      source->shrank = true;
      return CURL_READFUNC_ABORT;
    }
    source->sent += got;
    return static_cast<size_t>(got);
  }
}

struct DownloadTarget {
  int fd = -1;
  int write_errno = 0;
};

size_t write_block(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<DownloadTarget*>(user);
  const size_t bytes = size * count;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t written = ::write(target->fd, data + done, bytes - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      target->write_errno = errno;
      return CURL_WRITEFUNC_ERROR;
    }
    done += static_cast<size_t>(written);
  }
  return bytes;
}

size_t collect_text(char* data, size_t size, size_t count, void* user) {
  auto* text = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (text->size() + bytes > kMaxListingBytes) return CURL_WRITEFUNC_ERROR;
  text->append(data, bytes);
  return bytes;
}

CommandList commands(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl().slist_append(list, line.c_str());
    if (grown == nullptr) {
      if (list) curl().slist_free_all(list);
      throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_slist_append"));
    }
    list = grown;
  }
  return CommandList(list);
}

}  // namespace

void check_ftp_name(const std::string& name) {
  check_object_name(name);
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) throw Error(app_output("DESTINATION_BAD_NAME", name.substr(0, 200)));
  }
}

struct FtpSession::Handle {
  CURL* curl_handle = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::optional<std::string> trust_file;
  CommandList post_commands;

  ~Handle() {
    // Sends QUIT on the open connection.
    if (curl_handle) curl().easy_cleanup(curl_handle);
  }
};

FtpSession::FtpSession(FtpEndpoint endpoint) : endpoint_(std::move(endpoint)) {
  if (!is_ftp_family(endpoint_.protocol)) {
    throw Error(app_output("FTP_NOT_AN_FTP_PROTOCOL", ftp_protocol_name(endpoint_.protocol)));
  }
  if (!valid_host(endpoint_.host)) throw Error(app_output("FTP_BAD_HOST", endpoint_.host.substr(0, 200)));
  if (!endpoint_.password.empty()) register_secret(endpoint_.password);
  const bool ipv6 = endpoint_.host.find(':') != std::string::npos;
  base_url_ = std::string(endpoint_.protocol == FtpProtocol::FtpImplicit ? "ftps://" : "ftp://") +
              (ipv6 ? "[" + endpoint_.host + "]" : endpoint_.host) + ":" + std::to_string(endpoint_.port) + "/";
}

FtpSession::~FtpSession() { close(); }

void FtpSession::close() noexcept { handle_.reset(); }

void* FtpSession::prepare(const std::string& url) {
  if (!handle_) {
    auto handle = std::make_unique<Handle>();
    if (endpoint_.protocol != FtpProtocol::Ftp) handle->trust_file = ftps_trust_file(endpoint_.host);
    handle->curl_handle = curl().easy_init();
    if (handle->curl_handle == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_easy_init"));
    handle_ = std::move(handle);
  }
  CURL* h = handle_->curl_handle;
  // Options are per operation; the connection stays open across the reset.
  curl().easy_reset(h);
  handle_->post_commands.reset();
  handle_->error_buffer[0] = '\0';
  curl_set(h, CURLOPT_URL, url.c_str());
  curl_set(h, CURLOPT_ERRORBUFFER, handle_->error_buffer);
  curl_set(h, CURLOPT_WRITEFUNCTION, discard);
  curl_set(h, CURLOPT_HEADERFUNCTION, discard);
  curl_set(h, CURLOPT_NOSIGNAL, 1L);
  curl_set(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
  curl_set(h, CURLOPT_USERNAME, endpoint_.user.c_str());
  curl_set(h, CURLOPT_PASSWORD, endpoint_.password.c_str());
  if (endpoint_.protocol != FtpProtocol::Ftp) {
    curl_set(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_set(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (handle_->trust_file) curl_set(h, CURLOPT_CAINFO, handle_->trust_file->c_str());
  }
  if (auto left = remaining_time()) {
    if (left->count() <= 0) throw TimeoutError();
    curl_set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
  }
  return h;
}

void FtpSession::perform(const std::string& operation, const std::string& remote_path) {
  const CURLcode code = curl().easy_perform(handle_->curl_handle);
  if (code == CURLE_OK) return;
  if (code == CURLE_OPERATION_TIMEDOUT && deadline_reached()) throw TimeoutError();
  std::string reason = curl().easy_strerror(code);
  if (handle_->error_buffer[0] != '\0' && reason != handle_->error_buffer) reason += ": " + std::string(handle_->error_buffer);
  throw Error(app_output("FTP_OPERATION_FAILED", endpoint_.host + ":" + std::to_string(endpoint_.port), operation,
                         remote_path, reason));
}

void FtpSession::connect() {
  log_data(format_positional("Host: {0}. Port: {1}. ", {endpoint_.host, std::to_string(endpoint_.port)}));
  CURL* h = static_cast<CURL*>(prepare(base_url_));
  curl_set(h, CURLOPT_NOBODY, 1L);
  perform("log in to", "");
}

std::vector<std::string> FtpSession::name_list(const std::string& folder) {
  check_folder(folder);
  std::string text;
  CURL* h = static_cast<CURL*>(prepare(base_url_ + folder_url_path(folder)));
  curl_set(h, CURLOPT_DIRLISTONLY, 1L);
  curl_set(h, CURLOPT_WRITEFUNCTION, collect_text);
  curl_set(h, CURLOPT_WRITEDATA, &text);
  perform("list", folder);
  std::vector<std::string> names;
  for (std::string& line : split_lines(text)) {
    if (!line.empty() && line != "." && line != "..") names.push_back(std::move(line));
  }
  return names;
}

void FtpSession::make_folder(const std::string& folder, const std::string& name) {
  check_folder(folder);
  check_ftp_name(name);
  CURL* h = static_cast<CURL*>(prepare(base_url_ + folder_url_path(folder)));
  curl_set(h, CURLOPT_NOBODY, 1L);
  handle_->post_commands = commands({"MKD " + name});
  curl_set(h, CURLOPT_POSTQUOTE, handle_->post_commands.get());
  perform("create the folder", folder + name);
}

void FtpSession::upload(const std::string& local_path, const std::string& folder, const std::string& name) {
  check_folder(folder);
  check_ftp_name(name);
  UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", local_path, std::strerror(errno)));
  }
  const SplitName parts = split_name(name);
  const std::string temporary = std::string(TEMPORARY_UPLOAD_PREFIX) + parts.base;
  const std::string folder_url = base_url_ + folder_url_path(folder) + encode_levels(parts.parent);

  UploadSource source{file.get(), static_cast<std::int64_t>(info.st_size)};
  CURL* h = static_cast<CURL*>(prepare(folder_url + percent_encode(temporary)));
  curl_set(h, CURLOPT_UPLOAD, 1L);
  curl_set(h, CURLOPT_READFUNCTION, read_block);
  curl_set(h, CURLOPT_READDATA, &source);
  curl_set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
  curl_set(h, CURLOPT_UPLOAD_BUFFERSIZE, FTP_UPLOAD_BLOCK_BYTES);
  curl_set(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  handle_->post_commands = commands({"RNFR " + temporary, "RNTO " + parts.base});
  curl_set(h, CURLOPT_POSTQUOTE, handle_->post_commands.get());
  try {
    perform("upload", folder + name);
  } catch (const Error&) {
    std::exception_ptr failure = std::current_exception();
    try {
      CURL* cleanup = static_cast<CURL*>(prepare(folder_url));
      curl_set(cleanup, CURLOPT_NOBODY, 1L);
      handle_->post_commands = commands({"DELE " + temporary});
      curl_set(cleanup, CURLOPT_POSTQUOTE, handle_->post_commands.get());
      perform("delete", folder + parts.parent + temporary);
    } catch (const std::exception& cleanup_error) {
      log_error(cleanup_error, "The temporary upload could not be deleted");
    }
    // The local file's fault is the one to report, not libcurl's "aborted by callback".
    if (source.shrank) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", local_path,
                             "the file became shorter while it was sent"));
    }
    if (source.read_errno != 0) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", local_path, std::strerror(source.read_errno)));
    }
    std::rethrow_exception(failure);
  }
}

std::int64_t FtpSession::size(const std::string& folder, const std::string& name, bool binary) {
  check_folder(folder);
  check_ftp_name(name);
  CURL* h = static_cast<CURL*>(prepare(base_url_ + folder_url_path(folder) + encode_levels(name)));
  curl_set(h, CURLOPT_NOBODY, 1L);
  curl_set(h, CURLOPT_TRANSFERTEXT, binary ? 0L : 1L);
  perform("get the size of", folder + name);
  curl_off_t length = -1;
  curl().easy_getinfo(handle_->curl_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) {
    throw Error(app_output("FTP_OPERATION_FAILED", endpoint_.host + ":" + std::to_string(endpoint_.port),
                           "get the size of", folder + name, "the server gave no size"));
  }
  return static_cast<std::int64_t>(length);
}

void FtpSession::remove(const std::string& folder, const std::string& name) {
  check_folder(folder);
  check_ftp_name(name);
  const SplitName parts = split_name(name);
  CURL* h = static_cast<CURL*>(prepare(base_url_ + folder_url_path(folder) + encode_levels(parts.parent)));
  curl_set(h, CURLOPT_NOBODY, 1L);
  handle_->post_commands = commands({"DELE " + parts.base});
  curl_set(h, CURLOPT_POSTQUOTE, handle_->post_commands.get());
  perform("delete", folder + name);
}

void FtpSession::download(const std::string& folder, const std::string& name, const std::string& local_path) {
  check_folder(folder);
  check_ftp_name(name);
  UniqueFd file = create_new_file(local_path, 0600);
  DownloadTarget target{file.get()};
  try {
    CURL* h = static_cast<CURL*>(prepare(base_url_ + folder_url_path(folder) + encode_levels(name)));
    curl_set(h, CURLOPT_WRITEFUNCTION, write_block);
    curl_set(h, CURLOPT_WRITEDATA, &target);
    curl_set(h, CURLOPT_BUFFERSIZE, kDownloadBlockBytes);
    perform("download", folder + name);
    if (::fsync(file.get()) != 0 || file.reset() != 0) target.write_errno = errno;
    if (target.write_errno != 0) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "write", local_path, std::strerror(target.write_errno)));
    }
  } catch (...) {
    file.reset();
    ::unlink(local_path.c_str());
    if (target.write_errno != 0) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "write", local_path, std::strerror(target.write_errno)));
    }
    throw;
  }
}

}  // namespace dorvex
