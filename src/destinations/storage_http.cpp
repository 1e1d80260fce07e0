#include "destinations/storage_http.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"
#include "service/http_transport.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

// A reply body kept in memory longer than this is not one a storage service writes.
constexpr std::size_t kMaxReplyBytes = 16UL * 1024 * 1024;
// A curl time-out this close to the deadline counts as the deadline's.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);

}  // namespace

StorageCurlHandle::~StorageCurlHandle() {
  if (curl_handle) curl_library().easy_cleanup(curl_handle);
}

CURL* fresh_storage_handle(std::unique_ptr<StorageCurlHandle>& handle) {
  if (!handle) {
    auto made = std::make_unique<StorageCurlHandle>();
    made->curl_handle = curl_library().easy_init();
    if (made->curl_handle == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_easy_init"));
    handle = std::move(made);
  }
  curl_library().easy_reset(handle->curl_handle);
  handle->error_buffer[0] = '\0';
  return handle->curl_handle;
}

void append_header(CurlList& headers, const std::string& line) {
  curl_slist* grown = curl_library().slist_append(headers.get(), line.c_str());
  if (grown == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_slist_append"));
  static_cast<void>(headers.release());
  headers.reset(grown);
}

void set_storage_request_options(StorageCurlHandle& handle, const std::string& url, curl_slist* headers,
                                 const StorageReplyCallbacks& callbacks, long buffer_bytes) {
  CURL* h = handle.curl_handle;
  curl_set(h, CURLOPT_URL, url.c_str());
  curl_set(h, CURLOPT_ERRORBUFFER, handle.error_buffer);
  curl_set(h, CURLOPT_NOSIGNAL, 1L);
  curl_set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_set(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_set(h, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS);
  curl_set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_set(h, CURLOPT_LOW_SPEED_TIME, HTTP_READ_TIMEOUT_SECONDS);
  curl_set(h, CURLOPT_HTTPHEADER, headers);
  curl_set(h, CURLOPT_WRITEFUNCTION, callbacks.write);
  curl_set(h, CURLOPT_WRITEDATA, callbacks.write_data);
  curl_set(h, CURLOPT_HEADERFUNCTION, callbacks.header);
  curl_set(h, CURLOPT_HEADERDATA, callbacks.header_data);
  curl_set(h, CURLOPT_BUFFERSIZE, buffer_bytes);
}

std::string storage_transfer_reason(const StorageCurlHandle& handle, CURLcode code, int write_errno, bool too_long) {
  std::string reason = curl_library().easy_strerror(code);
  if (write_errno != 0) reason = std::strerror(write_errno);
  if (too_long) reason = "the reply is too long";
  if (handle.error_buffer[0] != '\0' && reason != handle.error_buffer) reason += ": " + std::string(handle.error_buffer);
  return reason;
}

size_t write_storage_reply(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<StorageReplyBody*>(user);
  const size_t bytes = size * count;
  long status = 0;
  curl_library().easy_getinfo(reply.handle, CURLINFO_RESPONSE_CODE, &status);
  if (reply.fd >= 0 && status < 300) {
    size_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::write(reply.fd, data + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reply.write_errno = errno;
        return CURL_WRITEFUNC_ERROR;
      }
      done += static_cast<size_t>(n);
    }
    reply.written += static_cast<std::int64_t>(bytes);
    return bytes;
  }
  if (reply.body.size() + bytes > kMaxReplyBytes) {
    reply.too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  reply.body.append(data, bytes);
  return bytes;
}

bool storage_deadline_reached() {
  auto deadline = current_deadline();
  return deadline && std::chrono::steady_clock::now() + kDeadlineSlack >= *deadline;
}

}  // namespace dorvex
