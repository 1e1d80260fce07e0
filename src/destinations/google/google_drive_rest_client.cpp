#include "destinations/google/google_drive_rest_client.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "destinations/local_transfer.h"
#include "destinations/token.h"
#include "service/curl_library.h"
#include "service/http_transport.h"
#include "service/service_address.h"
#include "util/deadline.h"
#include "util/url.h"

namespace dorvex {

namespace {

// A listing page or an error reply longer than this is not one the API writes.
constexpr std::size_t kMaxReplyBytes = 16UL * 1024 * 1024;
constexpr long kUploadBufferBytes = 1024L * 1024;
constexpr long kDownloadBufferBytes = 512L * 1024;
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);
constexpr int kBusyRetries = 5;
constexpr std::int64_t kLongestWaitSeconds = 60;
constexpr const char* kFileFields = "id,name,mimeType,size,trashed";

const CurlLibrary& curl() { return curl_library(); }

bool deadline_reached() {
  auto deadline = current_deadline();
  return deadline && std::chrono::steady_clock::now() + kDeadlineSlack >= *deadline;
}

// "scheme://host[:port]" of an address: what comes before its path.
std::string origin_of(const std::string& url) {
  const std::string path = get_url_path(url);
  std::string origin = url.substr(0, url.find('?'));
  if (!path.empty()) origin.resize(origin.size() - path.size());
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string query_of(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (value.empty()) continue;
    out += (out.empty() ? "?" : "&") + percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

nlohmann::json parse_json(const std::string& body) {
  return nlohmann::json::parse(body, nullptr, false);
}

DriveFile file_of(const nlohmann::json& item) {
  DriveFile file;
  file.id = text_value(item, "id").value_or("");
  file.name = text_value(item, "name").value_or("");
  file.mime_type = text_value(item, "mimeType").value_or("");
  file.size = integer_or_decimal_text(item, "size").value_or(0);
  file.trashed = strict_true(item, "trashed");
  return file;
}

// "reason: message" of the API's error document, or the start of the body.
std::string provider_reason(const std::string& body) {
  const nlohmann::json document = parse_json(body);
  std::string reason;
  std::string message;
  if (document.is_object() && document.contains("error") && document["error"].is_object()) {
    const nlohmann::json& error = document["error"];
    message = text_value(error, "message").value_or("");
    if (error.contains("errors") && error["errors"].is_array() && !error["errors"].empty()) {
      reason = text_value(error["errors"][0], "reason").value_or("");
    }
  }
  if (message.empty() && reason.empty()) message = body.substr(0, 300);
  if (auto end = message.find_first_of("\r\n"); end != std::string::npos) message.resize(end);
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  if (reason.empty()) return message;
  return message.empty() ? reason : reason + ": " + message;
}

bool rate_limited(long status, const std::string& body) {
  if (status != 403) return false;
  const std::string reason = provider_reason(body);
  return reason.rfind("rateLimitExceeded", 0) == 0 || reason.rfind("userRateLimitExceeded", 0) == 0;
}

bool busy(long status, const std::string& body) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 ||
         rate_limited(status, body);
}

}  // namespace

struct GoogleDriveRestClient::Handle {
  CURL* curl_handle = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl_handle) curl().easy_cleanup(curl_handle);
  }
};

// One request: what to send, and where the reply's body goes.
struct GoogleDriveRestClient::Call {
  Call(std::string method_, std::string operation_, std::string target_, std::string url_,
       std::vector<std::string> headers_ = {})
      : method(std::move(method_)),
        operation(std::move(operation_)),
        target(std::move(target_)),
        url(std::move(url_)),
        headers(std::move(headers_)) {}
  std::string method;
  std::string operation;  // for error texts: "list the files of", ...
  std::string target;     // the file or folder named in error texts
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string_view> body;  // POST, PATCH and PUT
  int download_fd = -1;                  // a 2xx body goes to this file when set
};

struct GoogleDriveRestClient::Reply {
  long status = 0;
  std::string body;
  std::string location;
  std::string range;
  std::optional<std::int64_t> retry_after;
  std::int64_t written = 0;
  int write_errno = 0;
  bool too_long = false;
};

namespace {

struct BodySource {
  std::string_view data;
  std::size_t sent = 0;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<BodySource*>(user);
  const std::size_t n = std::min(size * count, source->data.size() - source->sent);
  std::memcpy(buffer, source->data.data() + source->sent, n);
  source->sent += n;
  return n;
}

long status_of(CURL* handle) {
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct ReplySink {
  CURL* handle;
  int fd;
  void* reply;
};

}  // namespace

GoogleDriveRestClient::GoogleDriveRestClient(Token& token, Clock* clock)
    : token_(token), clock_(clock ? *clock : system_clock_instance()) {
  host_ = google_drive_host();
  while (!host_.empty() && host_.back() == '/') host_.pop_back();
  if (!is_url_valid(host_) || !get_url_path(host_).empty()) {
    throw Error(app_output("GOOGLE_DRIVE_OPERATION_FAILED", "reach", host_, "not an http(s) address"));
  }
}

GoogleDriveRestClient::~GoogleDriveRestClient() = default;

GoogleDriveRestClient::Reply GoogleDriveRestClient::exchange(Call& call) {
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
  // Read for every request: a token renewed since the last one is used at once.
  add_header("Authorization: Bearer " + token_.value());
  for (const auto& line : call.headers) add_header(line);
  add_header("Expect:");

  Reply reply;
  ReplySink sink{h, call.download_fd, &reply};
  BodySource source{call.body.value_or(std::string_view())};

  const auto write_reply = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* sink = static_cast<ReplySink*>(user);
    auto* reply = static_cast<Reply*>(sink->reply);
    const size_t bytes = size * count;
    if (sink->fd >= 0 && status_of(sink->handle) / 100 == 2) {
      size_t done = 0;
      while (done < bytes) {
        const ssize_t n = ::write(sink->fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          reply->write_errno = errno;
          return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(n);
      }
      reply->written += static_cast<std::int64_t>(bytes);
      return bytes;
    }
    if (reply->body.size() + bytes > kMaxReplyBytes) {
      reply->too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    reply->body.append(data, bytes);
    return bytes;
  };
  const auto read_header = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* reply = static_cast<Reply*>(static_cast<ReplySink*>(user)->reply);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    const auto value_of = [&](std::string_view name) -> std::optional<std::string> {
      if (line.size() <= name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return std::nullopt;
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      return std::string(value.substr(0, 4096));
    };
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after an interim one): its own headers only.
      reply->location.clear();
      reply->range.clear();
      reply->retry_after.reset();
    } else if (auto location = value_of("location:")) {
      reply->location = *location;
    } else if (auto range = value_of("range:")) {
      reply->range = *range;
    } else if (auto wait = value_of("retry-after:")) {
      if (!wait->empty() && wait->size() < 10 && std::all_of(wait->begin(), wait->end(), ::isdigit)) {
        reply->retry_after = std::stoll(*wait);
      }
    }
    return bytes;
  };

  curl_set(h, CURLOPT_URL, call.url.c_str());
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
  if (call.method == "PUT") {
    curl_set(h, CURLOPT_UPLOAD, 1L);
    curl_set(h, CURLOPT_READFUNCTION, read_body);
    curl_set(h, CURLOPT_READDATA, &source);
    curl_set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.data.size()));
    curl_set(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  } else if (call.method == "POST" || call.method == "PATCH") {
    curl_set(h, CURLOPT_POSTFIELDS, source.data.data());
    curl_set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source.data.size()));
    if (call.method == "PATCH") curl_set(h, CURLOPT_CUSTOMREQUEST, "PATCH");
  } else if (call.method != "GET") {
    curl_set(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (auto left = remaining_time()) {
    if (left->count() <= 0) throw TimeoutError();
    curl_set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
  }

  const CURLcode code = curl().easy_perform(h);
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT && deadline_reached()) throw TimeoutError();
    std::string reason = curl().easy_strerror(code);
    if (reply.write_errno != 0) reason = std::strerror(reply.write_errno);
    if (reply.too_long) reason = "the reply is too long";
    if (handle_->error_buffer[0] != '\0' && reason != handle_->error_buffer) {
      reason += ": " + std::string(handle_->error_buffer);
    }
    throw Error(app_output("GOOGLE_DRIVE_OPERATION_FAILED", call.operation, call.target, reason));
  }
  reply.status = status_of(h);
  return reply;
}

GoogleDriveRestClient::Reply GoogleDriveRestClient::perform(Call& call) {
  bool renewed = false;
  for (int busy_tries = 0;;) {
    Reply reply = exchange(call);
    if (reply.status == 401 && !renewed) {
      renewed = true;
      if (token_.renew_refused()) continue;
      return reply;
    }
    if (busy(reply.status, reply.body) && busy_tries < kBusyRetries) {
      const std::int64_t seconds =
          std::min(reply.retry_after.value_or(std::int64_t{1} << busy_tries), kLongestWaitSeconds);
      ++busy_tries;
      clock_.sleep_for(std::chrono::seconds(seconds));
      check_deadline();
      continue;
    }
    return reply;
  }
}

namespace {

[[noreturn]] void fail(const std::string& operation, const std::string& target, long status, const std::string& body) {
  const std::string reason = "HTTP " + std::to_string(status) + " " + provider_reason(body);
  throw HttpStatusError(static_cast<int>(status), app_output("GOOGLE_DRIVE_OPERATION_FAILED", operation, target, reason),
                        body.substr(0, 1000));
}

[[noreturn]] void bad_reply(const std::string& operation, const std::string& target, const std::string& why) {
  throw Error(app_output("GOOGLE_DRIVE_OPERATION_FAILED", operation, target, why));
}

}  // namespace

DriveFilePage GoogleDriveRestClient::list_files(const std::string& query, const std::string& page_token) {
  Call call{"GET", "list the files of", "q=" + query,
            host_ + "/drive/v3/files" +
                query_of({{"q", query},
                          {"pageSize", std::to_string(page_size_)},
                          {"pageToken", page_token},
                          {"fields", std::string("nextPageToken,files(") + kFileFields + ")"}})};
  Reply reply = perform(call);
  if (reply.status != 200) fail(call.operation, call.target, reply.status, reply.body);
  const nlohmann::json document = parse_json(reply.body);
  if (!document.is_object() || !document.contains("files") || !document["files"].is_array()) {
    bad_reply(call.operation, call.target, "the listing is not a file list");
  }
  DriveFilePage page;
  for (const auto& item : document["files"]) page.files.push_back(file_of(item));
  page.next_page_token = text_value(document, "nextPageToken").value_or("");
  if (!page.next_page_token.empty() && page.next_page_token == page_token) {
    bad_reply(call.operation, call.target, "the listing repeats its page token");
  }
  return page;
}

std::optional<DriveFile> GoogleDriveRestClient::get_file(const std::string& file_id) {
  Call call{"GET", "read the metadata of", file_id,
            host_ + "/drive/v3/files/" + percent_encode(file_id) + query_of({{"fields", kFileFields}})};
  Reply reply = perform(call);
  if (reply.status == 404) return std::nullopt;
  if (reply.status != 200) fail(call.operation, call.target, reply.status, reply.body);
  const nlohmann::json document = parse_json(reply.body);
  if (!document.is_object()) bad_reply(call.operation, call.target, "the metadata is not a JSON object");
  return file_of(document);
}

std::string GoogleDriveRestClient::create_folder(const std::string& name, const std::string& parent_id) {
  const std::string metadata =
      nlohmann::json{{"name", name}, {"mimeType", DRIVE_FOLDER_MIME_TYPE}, {"parents", {parent_id}}}.dump();
  Call call{"POST", "create the folder", name, host_ + "/drive/v3/files" + query_of({{"fields", "id"}}),
            {"Content-Type: application/json; charset=UTF-8"}};
  call.body = metadata;
  Reply reply = perform(call);
  if (reply.status != 200) fail(call.operation, call.target, reply.status, reply.body);
  std::string id = text_value(parse_json(reply.body), "id").value_or("");
  if (id.empty()) bad_reply(call.operation, call.target, "the reply names no id");
  return id;
}

void GoogleDriveRestClient::delete_file(const std::string& file_id) {
  Call call{"DELETE", "delete", file_id, host_ + "/drive/v3/files/" + percent_encode(file_id)};
  Reply reply = perform(call);
  if (reply.status != 204 && reply.status != 200) fail(call.operation, call.target, reply.status, reply.body);
}

void GoogleDriveRestClient::download_file(const std::string& file_id, const std::string& local_path) {
  write_new_file(local_path, [&](int fd) {
    Call call{"GET", "download", file_id, host_ + "/drive/v3/files/" + percent_encode(file_id) + "?alt=media"};
    call.download_fd = fd;
    Reply reply = perform(call);
    if (reply.status != 200) fail(call.operation, call.target, reply.status, reply.body);
    curl_off_t length = -1;
    curl().easy_getinfo(handle_->curl_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && length != reply.written) {
      bad_reply(call.operation, call.target,
                "received " + std::to_string(reply.written) + " of " + std::to_string(length) + " bytes");
    }
  });
}

std::string GoogleDriveRestClient::start_upload(const std::string& name, const std::string& parent_id,
                                                std::int64_t size) {
  const std::string metadata =
      nlohmann::json{{"name", name}, {"mimeType", "application/octet-stream"}, {"parents", {parent_id}}}.dump();
  Call call{"POST", "start the upload of", name,
            host_ + "/upload/drive/v3/files" + query_of({{"uploadType", "resumable"}, {"fields", kFileFields}}),
            {"Content-Type: application/json; charset=UTF-8", "X-Upload-Content-Type: application/octet-stream",
             "X-Upload-Content-Length: " + std::to_string(size)}};
  call.body = metadata;
  Reply reply = perform(call);
  if (reply.status != 200) fail(call.operation, call.target, reply.status, reply.body);
  // The bearer token goes with every piece: only ever to the API's own host.
  if (reply.location.empty() || origin_of(reply.location) != host_) {
    bad_reply(call.operation, call.target, "the reply gives no upload address on " + host_);
  }
  return reply.location;
}

DriveUploadState GoogleDriveRestClient::upload_state(Call& call, Reply& reply) {
  DriveUploadState state;
  if (reply.status == 200 || reply.status == 201) {
    const nlohmann::json document = parse_json(reply.body);
    if (!document.is_object()) bad_reply(call.operation, call.target, "the finished upload's reply is not JSON");
    state.file = file_of(document);
    state.received = state.file->size;
    return state;
  }
  if (reply.status != 308) fail(call.operation, call.target, reply.status, reply.body);
  // "Range: bytes=0-N": the drive holds N + 1 bytes; no Range: it holds none.
  if (!reply.range.empty()) {
    const std::size_t dash = reply.range.find('-');
    const std::string last = dash == std::string::npos ? "" : reply.range.substr(dash + 1);
    if (reply.range.rfind("bytes=0-", 0) != 0 || last.empty() || last.size() > 18 ||
        !std::all_of(last.begin(), last.end(), ::isdigit)) {
      bad_reply(call.operation, call.target, "the reply's Range cannot be read");
    }
    state.received = std::stoll(last) + 1;
  }
  return state;
}

DriveUploadState GoogleDriveRestClient::put_piece(const std::string& session, std::int64_t offset,
                                                  std::string_view data, std::int64_t total) {
  Call call{"PUT", "upload a piece of", "bytes " + std::to_string(offset) + "+" + std::to_string(data.size()), session,
            {"Content-Type: application/octet-stream"}};
  if (!data.empty()) {
    call.headers.push_back("Content-Range: bytes " + std::to_string(offset) + "-" +
                           std::to_string(offset + static_cast<std::int64_t>(data.size()) - 1) + "/" +
                           std::to_string(total));
  } else {
    call.headers.push_back("Content-Range: bytes */" + std::to_string(total));
  }
  call.body = data;
  Reply reply = perform(call);
  return upload_state(call, reply);
}

DriveUploadState GoogleDriveRestClient::query_upload(const std::string& session, std::int64_t total) {
  Call call{"PUT", "ask for the state of", "an upload", session, {"Content-Range: bytes */" + std::to_string(total)}};
  call.body = std::string_view();
  Reply reply = perform(call);
  return upload_state(call, reply);
}

}  // namespace dorvex
