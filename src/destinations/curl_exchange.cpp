#include "destinations/curl_exchange.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/app_output.h"
#include "service/curl_library.h"
#include "service/http_transport.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

constexpr long kDownloadBufferBytes = 512L * 1024;
// A curl time-out this close to the deadline counts as the deadline's.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);

const CurlLibrary& curl() { return curl_library(); }

bool deadline_reached() {
  auto deadline = current_deadline();
  return deadline && std::chrono::steady_clock::now() + kDeadlineSlack >= *deadline;
}

struct BodySource {
  std::string_view data;
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t sent = 0;
  int read_errno = 0;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<BodySource*>(user);
  const std::size_t room = size * count;
  if (source->fd < 0) {
    const std::size_t n = std::min(room, source->data.size() - static_cast<std::size_t>(source->sent));
    std::memcpy(buffer, source->data.data() + source->sent, n);
    source->sent += static_cast<std::int64_t>(n);
    return n;
  }
  const auto wanted =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(room), source->size - source->sent));
  if (wanted == 0) return 0;
  while (true) {
    const ssize_t got = ::pread(source->fd, buffer, wanted, source->sent);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A file that shrank or cannot be read: the request is aborted, never sent short.
      source->read_errno = got < 0 ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    source->sent += got;
    return static_cast<size_t>(got);
  }
}

long status_of(CURL* handle) {
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct Sink {
  CURL* handle;
  const CurlRequest* request;
  CurlReply* reply;
  std::size_t max_reply_bytes;
  int write_errno = 0;
  bool too_long = false;
  std::vector<std::string> header_lines;  // of the reply being read
};

size_t write_reply(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->request->download_fd >= 0 && status_of(sink->handle) / 100 == 2) {
    size_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::write(sink->request->download_fd, data + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        sink->write_errno = errno;
        return CURL_WRITEFUNC_ERROR;
      }
      done += static_cast<size_t>(n);
    }
    sink->reply->written += static_cast<std::int64_t>(bytes);
    return bytes;
  }
  if (sink->reply->body.size() + bytes > sink->max_reply_bytes) {
    sink->too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->reply->body.append(data, bytes);
  return bytes;
}

size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  // A status line starts a reply: lines of an interim one (100 Continue) are dropped.
  if (line.rfind("HTTP/", 0) == 0) sink->header_lines.clear();
  if (line.size() > 2) sink->header_lines.emplace_back(line.substr(0, sink->request->header_line_bytes));
  return bytes;
}

}  // namespace

std::optional<std::string> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  return std::string(value);
}

std::optional<std::int64_t> retry_after_seconds(std::string_view line) {
  const std::optional<std::string> text = header_value(line, "Retry-After");
  if (!text || text->empty() || text->size() > 9) return std::nullopt;
  std::int64_t seconds = 0;
  for (char digit : *text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    seconds = seconds * 10 + (digit - '0');
  }
  return seconds;
}

struct CurlExchange::Handle {
  CURL* curl_handle = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl_handle) curl().easy_cleanup(curl_handle);
  }
};

CurlExchange::CurlExchange(std::size_t max_reply_bytes) : max_reply_bytes_(max_reply_bytes) {}
CurlExchange::~CurlExchange() = default;

CurlReply CurlExchange::perform(const CurlRequest& request,
                                const std::function<Error(const std::string& reason)>& failure) {
  if (!handle_) {
    auto handle = std::make_unique<Handle>();
    handle->curl_handle = curl().easy_init();
    if (handle->curl_handle == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_easy_init"));
    handle_ = std::move(handle);
  }
  CURL* h = handle_->curl_handle;
  curl().easy_reset(h);
  handle_->error_buffer[0] = '\0';

  CurlList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl().slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_slist_append"));
    static_cast<void>(headers.release());
    headers.reset(grown);
  };
  for (const auto& line : request.header_lines) add_header(line);
  add_header("Expect:");

  CurlReply reply;
  Sink sink{h, &request, &reply, max_reply_bytes_, 0, false, {}};
  BodySource source{request.body.value_or(std::string_view()), request.body_fd, request.body_size};
  // A pointer even for no bytes: a null one would have libcurl read the body from stdin.
  const char* fields = source.data.empty() ? "" : source.data.data();

  curl_set(h, CURLOPT_URL, request.url.c_str());
  curl_set(h, CURLOPT_ERRORBUFFER, handle_->error_buffer);
  curl_set(h, CURLOPT_NOSIGNAL, 1L);
  curl_set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_set(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_set(h, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS);
  curl_set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_set(h, CURLOPT_LOW_SPEED_TIME, HTTP_READ_TIMEOUT_SECONDS);
  curl_set(h, CURLOPT_HTTPHEADER, headers.get());
  curl_set(h, CURLOPT_WRITEFUNCTION, write_reply);
  curl_set(h, CURLOPT_WRITEDATA, &sink);
  curl_set(h, CURLOPT_HEADERFUNCTION, read_header);
  curl_set(h, CURLOPT_HEADERDATA, &sink);
  curl_set(h, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
  if (request.method == "PUT") {
    const std::int64_t size = source.fd >= 0 ? source.size : static_cast<std::int64_t>(source.data.size());
    curl_set(h, CURLOPT_UPLOAD, 1L);
    curl_set(h, CURLOPT_READFUNCTION, read_body);
    curl_set(h, CURLOPT_READDATA, &source);
    curl_set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_set(h, CURLOPT_UPLOAD_BUFFERSIZE, request.upload_buffer_bytes);
  } else if (request.method == "POST" || request.method == "PATCH") {
    curl_set(h, CURLOPT_UPLOAD_BUFFERSIZE, request.upload_buffer_bytes);
    curl_set(h, CURLOPT_POSTFIELDS, fields);
    curl_set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source.data.size()));
    if (request.method == "PATCH") curl_set(h, CURLOPT_CUSTOMREQUEST, "PATCH");
  } else if (request.method == "HEAD") {
    curl_set(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  long limit_ms = request.timeout_ms;
  if (auto left = remaining_time()) {
    if (left->count() <= 0) throw TimeoutError();
    if (limit_ms <= 0 || left->count() < limit_ms) limit_ms = static_cast<long>(left->count());
  }
  if (limit_ms > 0) curl_set(h, CURLOPT_TIMEOUT_MS, limit_ms);

  const CURLcode code = curl().easy_perform(h);
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT && deadline_reached()) throw TimeoutError();
    std::string reason = curl().easy_strerror(code);
    if (sink.write_errno != 0) reason = std::strerror(sink.write_errno);
    if (source.read_errno != 0) reason = std::strerror(source.read_errno);
    if (sink.too_long) reason = "the reply is too long";
    if (handle_->error_buffer[0] != '\0' && reason != handle_->error_buffer) {
      reason += ": " + std::string(handle_->error_buffer);
    }
    throw failure(reason);
  }
  reply.status = status_of(h);
  curl_off_t length = -1;
  curl().easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  reply.content_length = static_cast<std::int64_t>(length);
  if (request.on_header) {
    for (const auto& line : sink.header_lines) request.on_header(line);
  }
  return reply;
}

}  // namespace dorvex
