// HttpTransport over libcurl. Each request gets a fresh easy handle (and so its own connection):
// the agent forks freely, and a connection cached in a handle shared across a fork would be
// written by two processes at once. The cost is one TCP (and TLS) set-up per request, small
// beside the service's poll interval.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/app_output.h"
#include "core/unique_fd.h"
#include "service/curl_library.h"
#include "service/http_transport.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

constexpr std::size_t kErrorBodyBytes = 4096;
// A curl time-out this close to the deadline counts as the deadline's.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);

void global_init_once() { curl_library(); }

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_library().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = CurlList;

// What the write callbacks fill in.
struct Sink {
  CURL* handle = nullptr;
  std::string body;          // the reply body (send) or the start of an error body (download)
  int file = -1;             // download target, -1 for send
  bool too_large = false;
  int write_errno = 0;
};

long response_code(CURL* handle) {
  long code = 0;
  curl_library().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > HTTP_MAX_REPLY_BYTES) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->body.append(data, bytes);
  return bytes;
}

size_t write_to_file(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  const long status = response_code(sink->handle);
  if (status < 200 || status >= 300) {
    // Not the package: keep only the start of the text for the error message.
    if (sink->body.size() < kErrorBodyBytes) sink->body.append(data, std::min(bytes, kErrorBodyBytes - sink->body.size()));
    return bytes;
  }
  size_t done = 0;
  while (done < bytes) {
    ssize_t written = ::write(sink->file, data + done, bytes - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      sink->write_errno = errno;
      return CURL_WRITEFUNC_ERROR;
    }
    done += static_cast<size_t>(written);
  }
  return bytes;
}

void set_common_options(CURL* handle, const std::string& url, char* error_buffer) {
  curl_library().easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_library().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_library().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_library().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_library().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_library().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_library().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_library().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS);
  // The read time-out: the transfer fails when fewer than 1 byte per second arrive for 900 s.
  curl_library().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_library().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, HTTP_READ_TIMEOUT_SECONDS);
  if (auto left = remaining_time()) {
    if (left->count() <= 0) throw TimeoutError();
    curl_library().easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
  }
}

bool deadline_reached() {
  auto deadline = current_deadline();
  return deadline && std::chrono::steady_clock::now() + kDeadlineSlack >= *deadline;
}

bool connected(CURL* handle) {
  curl_off_t connect_time = 0;
  curl_library().easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect_time);
  return connect_time > 0;
}

std::string failure_text(CURLcode code, const char* error_buffer) {
  std::string text = curl_library().easy_strerror(code);
  if (error_buffer[0] != '\0' && text != error_buffer) text += ": " + std::string(error_buffer);
  return text;
}

// Turns a failed transfer into the error kind the request runner acts on.
[[noreturn]] void raise_failure(CURL* handle, CURLcode code, const char* error_buffer, const Sink& sink) {
  using Kind = HttpTransportError::Kind;
  const std::string text = failure_text(code, error_buffer);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      if (deadline_reached()) throw TimeoutError();
      if (!connected(handle)) throw HttpTransportError(Kind::Connection, app_output("HTTP_CONNECTION_FAILED", text));
      throw HttpTransportError(Kind::Local, app_output("HTTP_READ_TIMEOUT", HTTP_READ_TIMEOUT_SECONDS));
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      throw HttpTransportError(Kind::Connection, app_output("HTTP_CONNECTION_FAILED", text));
    case CURLE_WRITE_ERROR:
      if (sink.too_large) {
        throw HttpTransportError(Kind::Local, app_output("HTTP_REPLY_TOO_LARGE", HTTP_MAX_REPLY_BYTES));
      }
      if (sink.write_errno != 0) {
        throw HttpTransportError(Kind::Local, app_output("HTTP_WRITE_FAILED", std::strerror(sink.write_errno)));
      }
      break;
    default:
      break;
  }
  throw HttpTransportError(Kind::Local, text);
}

// A temporary download file that is removed unless committed.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)) {
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid()) {
      throw HttpTransportError(HttpTransportError::Kind::Local,
                               app_output("HTTP_WRITE_FAILED", path_ + ": " + std::strerror(errno)));
    }
  }
  ~PartFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  int fd() const { return fd_.get(); }

  void commit(const std::string& target) {
    if (::fsync(fd_.get()) != 0 || fd_.reset() != 0 || ::rename(path_.c_str(), target.c_str()) != 0) {
      throw HttpTransportError(HttpTransportError::Kind::Local,
                               app_output("HTTP_WRITE_FAILED", target + ": " + std::strerror(errno)));
    }
    committed_ = true;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  bool committed_ = false;
};

EasyHandle new_handle() {
  global_init_once();
  EasyHandle handle(curl_library().easy_init());
  if (!handle) {
    throw HttpTransportError(HttpTransportError::Kind::Local, app_output("HTTP_CLIENT_INIT_FAILED", "curl_easy_init"));
  }
  return handle;
}

class CurlTransport : public HttpTransport {
 public:
  HttpReply send(const HttpRequest& request) override {
    EasyHandle handle = new_handle();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    set_common_options(handle.get(), request.url, error_buffer);

    HeaderList headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* next = curl_library().slist_append(headers.get(), line.c_str());
      if (next == nullptr) {
        throw HttpTransportError(HttpTransportError::Kind::Local, app_output("HTTP_CLIENT_INIT_FAILED", "headers"));
      }
      static_cast<void>(headers.release());
      headers.reset(next);
    };
    add_header("Accept: application/json");
    // No "Expect: 100-continue" round trip before larger bodies.
    add_header("Expect:");
    const bool post = request.method == "POST";
    const std::string& body = request.body ? *request.body : empty_;
    if (post && !body.empty()) add_header("Content-Type: application/json; charset=utf-8");
    for (const auto& line : request.headers) add_header(line);
    curl_library().easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());

    if (post) {
      curl_library().easy_setopt(handle.get(), CURLOPT_POST, 1L);
      curl_library().easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_library().easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
    } else if (request.method == "GET") {
      curl_library().easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);
    } else {
      throw HttpTransportError(HttpTransportError::Kind::Local, app_output("HTTP_BAD_METHOD", request.method));
    }

    Sink sink;
    sink.handle = handle.get();
    curl_library().easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, collect_body);
    curl_library().easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_library().easy_perform(handle.get());
    if (code != CURLE_OK) raise_failure(handle.get(), code, error_buffer, sink);
    return HttpReply{static_cast<int>(response_code(handle.get())), std::move(sink.body)};
  }

  HttpReply download_to_file(const std::string& url, const std::string& path) override {
    EasyHandle handle = new_handle();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    set_common_options(handle.get(), url, error_buffer);
    curl_library().easy_setopt(handle.get(), CURLOPT_HTTPGET, 1L);

    PartFile part(path + ".part");
    Sink sink;
    sink.handle = handle.get();
    sink.file = part.fd();
    curl_library().easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, write_to_file);
    curl_library().easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_library().easy_perform(handle.get());
    if (code != CURLE_OK) raise_failure(handle.get(), code, error_buffer, sink);
    const int status = static_cast<int>(response_code(handle.get()));
    if (status >= 200 && status < 300) part.commit(path);
    return HttpReply{status, std::move(sink.body)};
  }

 private:
  const std::string empty_;
};

}  // namespace

HttpTransport& default_http_transport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace dorvex
