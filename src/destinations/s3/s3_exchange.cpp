/*
 * Prepares, runs and judges one signed HTTP request on a libcurl easy handle. The constructor
 * signs the request, builds the URL and header list and sets the callbacks; while curl runs, these
 * fill State with the reply or with the cause of a local failure. finish() then reads State
 * together with curl's result code and returns the reply or throws. perform() does both steps for
 * a single request, while a multi handle drives handle() itself and calls finish() once the
 * transfer has ended.
 */
#include "destinations/s3/s3_exchange.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <pugixml.hpp>

#include "core/app_output.h"
#include "service/curl_library.h"
#include "util/deadline.h"
#include "util/strings.h"
#include "util/xml.h"

namespace dorvex {

namespace {

// Error replies and listings are small; a larger body is not an S3 reply we can use.
constexpr std::size_t kMaxReplyBytes = 16UL * 1024 * 1024;
constexpr long kDownloadBufferBytes = 512L * 1024;
constexpr long kUploadBufferBytes = 256L * 1024;
// Curl's timer can fire slightly before the deadline. A transfer that ends 40 ms early still
// counts as the deadline passing (40 is within 50) instead of as a dropped connection worth
// another attempt.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);

const CurlLibrary& curl() { return curl_library(); }

// Without a current deadline this is false, so a timeout reported by curl is then treated as a
// stalled connection.
bool deadline_reached() {
  auto deadline = current_deadline();
  return deadline && std::chrono::steady_clock::now() + kDeadlineSlack >= *deadline;
}

// The name must be given in lower case, since only the line is lowered. For "ETag: abc" and "etag"
// the colon is found at index 4 and "abc" is returned. A different header and an empty value both
// give "". The size test comes first because it keeps the index within the line.
std::string header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return {};
  if (to_lower_ascii(line.substr(0, name.size())) != name) return {};
  return trim_white_space(line.substr(name.size() + 1));
}

}  // namespace

// Curl keeps raw pointers to the error buffer and the header list, so they live here on the heap,
// next to the handle. State is a complete member before the constructor body runs, so its
// destructor also cleans up when that body throws.
struct S3Exchange::State {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string url;
  S3Reply reply;
  // Body source.
  std::int64_t sent = 0;
  std::size_t text_sent = 0;
  // The callbacks can only tell curl to abort, so the real cause is noted in these fields for
  // finish().
  int read_errno = 0;
  bool source_short = false;
  // Download sink.
  int write_errno = 0;
  bool reply_too_large = false;

  ~State() {
    // The handle goes first because it still refers to the header list.
    if (handle) curl().easy_cleanup(handle);
    if (headers) curl().slist_free_all(headers);
  }
};


S3Exchange::S3Exchange(S3Request request, const S3Credentials& credentials, const std::string& region)
    : request_(std::move(request)), state_(std::make_unique<State>()) {
  State& st = *state_;
  std::string payload_hash;
  if (request_.file_body) {
    // The file's content is left out of the signature, which spares reading the whole range once
    // before it is sent.
    payload_hash = S3_UNSIGNED_PAYLOAD;
  } else {
    // A request without a body is signed with the hash of the empty text.
    payload_hash = sha256_hex(request_.text_body.value_or(""));
  }
  // The store recomputes the signature from what it receives, so method, path, query and headers
  // must go out with the values used here. A header added to request_.headers is signed as well;
  // one added only to lines is not.
  SigV4Request signing{request_.method, request_.location.host_header, request_.location.path, request_.query,
                       request_.headers, payload_hash};
  std::vector<std::string> lines;
  for (const auto& [name, value] : request_.headers) lines.push_back(name + ": " + value);
  for (auto& line : sign_s3_request(signing, credentials, region, std::chrono::system_clock::now())) {
    lines.push_back(std::move(line));
  }
  // A header name with nothing after the colon makes curl drop its own header of that name.
  // Otherwise curl may announce a large body with Expect and wait for a 100 reply before sending
  // it.
  lines.push_back("Expect:");
  // Curl adds a form content type to a POST that has none. The empty header suppresses it unless
  // the caller supplied a type.
  if (request_.method == "POST" && request_.headers.end() == std::find_if(request_.headers.begin(), request_.headers.end(),
                                                                           [](const auto& header) {
                                                                             return to_lower_ascii(header.first) ==
                                                                                    "content-type";
                                                                           })) {
    lines.push_back("Content-Type:");
  }

  st.url = request_.location.origin + request_.location.path;
  // The pairs {partNumber, 3} and {uploadId, x} become "?partNumber=3&uploadId=x"; a pair with an
  // empty value keeps its equals sign, as in "uploads=".
  if (!request_.query.empty()) {
    std::string query;
    for (const auto& [name, value] : request_.query) {
      if (!query.empty()) query.push_back('&');
      query += s3_uri_encode(name, false) + "=" + s3_uri_encode(value, false);
    }
    st.url += "?" + query;
  }

  st.handle = curl().easy_init();
  if (st.handle == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_easy_init"));
  for (const auto& line : lines) {
    // A failed append returns null and leaves the old list intact. Keeping the result in a
    // separate variable first lets State still free that list.
    curl_slist* grown = curl().slist_append(st.headers, line.c_str());
    if (grown == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_slist_append"));
    st.headers = grown;
  }
  CURL* h = st.handle;
  curl_set(h, CURLOPT_URL, st.url.c_str());
  curl_set(h, CURLOPT_HTTPHEADER, st.headers);
  curl_set(h, CURLOPT_ERRORBUFFER, st.error_buffer);
  curl_set(h, CURLOPT_NOSIGNAL, 1L);
  curl_set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_set(h, CURLOPT_PATH_AS_IS, 1L);
  // A redirect therefore reaches finish() as a status of 300 or more and is thrown with the
  // bucket's region, if the reply named one.
  curl_set(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_set(h, CURLOPT_CONNECTTIMEOUT, S3_CONNECT_TIMEOUT_SECONDS);
  // Less than one byte per second over the stall time ends the transfer with the same curl code as
  // the overall timeout; finish() tells the two apart by the deadline.
  curl_set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_set(h, CURLOPT_LOW_SPEED_TIME, S3_STALL_SECONDS);
  if (request_.download_fd >= 0) curl_set(h, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
  curl_set(h, CURLOPT_PRIVATE, this);
  if (auto left = remaining_time()) {
    // Must come before the option is set: curl takes a timeout of 0 as no limit.
    if (left->count() <= 0) throw TimeoutError();
    curl_set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
  }

  curl_set(h, CURLOPT_HEADERDATA, this);
  // Curl calls this once per header line and aborts the transfer unless the full line length is
  // returned.
  curl_set(h, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* self = static_cast<S3Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) self->state_->reply = S3Reply{};  // a new reply (after a 100)
    S3Reply& reply = self->state_->reply;
    if (auto etag = header_value(line, "etag"); !etag.empty()) reply.etag = etag;
    if (auto region = header_value(line, "x-amz-bucket-region"); !region.empty()) reply.bucket_region = region;
    if (auto length = header_value(line, "content-length"); !length.empty()) {
      try {
        // An exception must not pass through curl's C code, so an unreadable or overflowing length
        // is caught and leaves the field empty.
        reply.content_length = std::stoll(length);
      } catch (const std::exception&) {
        reply.content_length.reset();
      }
    }
    return size * count;
  });

  curl_set(h, CURLOPT_WRITEDATA, this);
  curl_set(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* self = static_cast<S3Exchange*>(user);
    State& state = *self->state_;
    const size_t bytes = size * count;
    long status = 0;
    // The status is known by the time body bytes arrive. It decides where they go, so that an
    // error document never ends up in the downloaded file.
    curl().easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
    if (self->request_.download_fd >= 0 && status >= 200 && status < 300) {
      size_t done = 0;
      // write() may take less than it is given: if 10,000 of 16,384 bytes are written, the next
      // turn writes the remaining 6,384 from data + 10,000.
      while (done < bytes) {
        const ssize_t written = ::write(self->request_.download_fd, data + done, bytes - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
          state.write_errno = errno;
          return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(written);
      }
      return bytes;
    }
    // The test runs before appending, so memory stays bounded. A body of exactly 16,777,216 bytes
    // still fits.
    if (state.reply.body.size() + bytes > kMaxReplyBytes) {
      state.reply_too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    state.reply.body.append(data, bytes);
    return bytes;
  });

  if (request_.method == "HEAD") {
    // A HEAD reply can announce a length without sending a body; this keeps curl from waiting for
    // one.
    curl_set(h, CURLOPT_NOBODY, 1L);
  } else if (request_.method == "PUT") {
    curl_set(h, CURLOPT_UPLOAD, 1L);
    curl_set(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    curl_set(h, CURLOPT_READDATA, this);
    const std::int64_t length = request_.file_body ? request_.file_body->length
                                                   : static_cast<std::int64_t>(request_.text_body.value_or("").size());
    // Giving the size up front lets curl send a Content-Length.
    curl_set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    // Called whenever curl has room for more of the body. Returning 0 means the body is complete,
    // and a short count is fine because the next call continues from the counter.
    curl_set(h, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
      auto* self = static_cast<S3Exchange*>(user);
      State& state = *self->state_;
      const size_t room = size * count;
      if (!self->request_.file_body) {
        const std::string& text = *self->request_.text_body;
        const size_t n = std::min(room, text.size() - state.text_sent);
        std::memcpy(buffer, text.data() + state.text_sent, n);
        state.text_sent += n;
        return n;
      }
      const S3FileRange& range = *self->request_.file_body;
      const std::int64_t left = range.length - state.sent;
      if (left <= 0) return 0;
      const size_t want = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(room)));
      while (true) {
        // pread leaves the descriptor's position alone, so several exchanges can read parts of one
        // open file at the same time. In a part starting at 26,214,400 with 262,144 bytes sent,
        // the next read is at 26,476,544.
        const ssize_t got = ::pread(range.fd, buffer, want, range.offset + state.sent);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          state.read_errno = errno;
          return CURL_READFUNC_ABORT;
        }
        if (got == 0) {  // the file ended before its size said
          state.source_short = true;
          return CURL_READFUNC_ABORT;
        }
        state.sent += got;
        return static_cast<size_t>(got);
      }
    });
    // A retried exchange (after a dropped connection) starts its body again.
    curl_set(h, CURLOPT_SEEKDATA, this);
    curl_set(h, CURLOPT_SEEKFUNCTION, +[](void* user, curl_off_t offset, int origin) -> int {
      auto* self = static_cast<S3Exchange*>(user);
      if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
      // The offset counts from the start of the body, not of the file; the reader adds
      // range.offset itself. Only the counter of the body in use matters, so both are set.
      self->state_->sent = offset;
      self->state_->text_sent = static_cast<size_t>(offset);
      return CURL_SEEKFUNC_OK;
    });
  } else if (request_.method == "POST") {
    // An empty text is put in place so that curl gets a valid pointer and a size of 0. With a null
    // pointer it would ask a read callback for the body.
    if (!request_.text_body) request_.text_body.emplace();
    const std::string& text = *request_.text_body;
    curl_set(h, CURLOPT_POST, 1L);
    curl_set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    // Curl does not copy this text. It must stay unchanged in request_ until the handle is gone,
    // and state_, declared after request_, is destroyed first.
    curl_set(h, CURLOPT_POSTFIELDS, text.c_str());
  } else if (request_.method != "GET") {
    curl_set(h, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }
}

S3Exchange::~S3Exchange() = default;

void* S3Exchange::handle() const { return state_->handle; }

S3Reply S3Exchange::perform() { return finish(curl().easy_perform(state_->handle)); }

// The causes are tested from the most specific to the most general: local file errors, then curl's
// result, then the HTTP status. Call it once, after the transfer has ended, because the reply is
// moved out.
S3Reply S3Exchange::finish(int result) {
  State& st = *state_;
  const auto code = static_cast<CURLcode>(result);
  const std::string target = request_.location.origin + request_.location.path;
  // Comes before the curl code, which would only say that a callback aborted. These are plain
  // Errors, so a local file problem is not mistaken for a lost connection.
  if (st.read_errno != 0 || st.source_short) {
    throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", "the file being uploaded",
                           st.source_short ? "the file became shorter while it was sent" : std::strerror(st.read_errno)));
  }
  if (st.write_errno != 0) {
    throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "write", "the downloaded object",
                           std::strerror(st.write_errno)));
  }
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT && deadline_reached()) throw TimeoutError();
    std::string reason = curl().easy_strerror(code);
    if (st.reply_too_large) reason = "the reply is larger than " + std::to_string(kMaxReplyBytes) + " bytes";
    if (st.error_buffer[0] != '\0' && reason != st.error_buffer) reason += ": " + std::string(st.error_buffer);
    const std::string text = app_output("S3_TRANSFER_FAILED", request_.operation, target, reason);
    // A repeated request would probably bring the same oversized reply, so this is not thrown as a
    // transport error.
    if (st.reply_too_large) throw Error(text);
    throw S3TransportError(text);
  }
  long status = 0;
  curl().easy_getinfo(st.handle, CURLINFO_RESPONSE_CODE, &status);
  st.reply.status = status;
  if (status >= 300) {
    std::string summary = s3_error_summary(st.reply.body);
    // Without a readable error document the text shows the start of the raw body.
    if (summary.empty()) summary = request_.method == "HEAD" ? "(no body)" : utf8_prefix(st.reply.body, 200);
    const std::string text =
        app_output("S3_REQUEST_FAILED", request_.operation, target, std::to_string(status), summary);
    // A store in trouble (500, 503 SlowDown) is worth another attempt, like a dropped connection.
    if (status >= 500) throw S3TransportError(text);
    throw S3StatusError(text, status, st.reply.bucket_region);
  }
  return std::move(st.reply);
}

// Joins code and message, as in "NoSuchKey: The key does not exist"; if one is missing, the other
// stands alone. Text that is not XML, or has no Error root, gives "".
std::string s3_error_summary(const std::string& body) {
  pugi::xml_document document;
  if (body.empty() || !load_xml(document, body)) return "";
  const pugi::xml_node error = document.child("Error");
  if (!error) return "";
  std::string summary = xml_child_text(error, "Code").value_or("");
  if (auto message = xml_child_text(error, "Message"); message && !message->empty()) {
    summary += (summary.empty() ? "" : ": ") + *message;
  }
  return utf8_prefix(summary, 300);
}

}  // namespace dorvex
