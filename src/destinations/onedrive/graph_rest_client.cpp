#include "destinations/onedrive/graph_rest_client.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "destinations/local_transfer.h"
#include "destinations/token.h"
#include "log/log.h"
#include "service/curl_library.h"
#include "service/http_transport.h"
#include "service/service_address.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

// Graph's error replies and JSON answers are small; a longer one is not Graph's.
constexpr std::size_t kMaxReplyBytes = 16UL * 1024 * 1024;
constexpr long kUploadBufferBytes = 1024L * 1024;
constexpr long kDownloadBufferBytes = 512L * 1024;
constexpr auto kDeadlineSlack = std::chrono::milliseconds(50);
constexpr const char* kAccept =
    "Accept: application/json, application/xml, text/json, text/x-json, text/javascript, text/xml";

// Time-outs of one attempt, in seconds (0: only the caller's deadline).
constexpr int kLookupSeconds = 60;
constexpr int kDeleteSeconds = 20;
constexpr int kCreateSeconds = 60;
constexpr int kPieceSeconds = 10 * 60;
constexpr int kSmallUploadSeconds = 10 * 60;

const CurlLibrary& curl() { return curl_library(); }

bool deadline_reached() {
  auto deadline = current_deadline();
  return deadline && std::chrono::steady_clock::now() + kDeadlineSlack >= *deadline;
}

long status_of(CURL* handle) {
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// "code: message" of Graph's error shape {"error": {"code", "message"}}, else the start of the text.
std::string graph_reason(const std::string& body) {
  std::string reason;
  try {
    const auto document = nlohmann::json::parse(body);
    const auto& error = document.at("error");
    reason = error.value("code", "");
    const std::string message = error.value("message", "");
    if (!message.empty()) reason += (reason.empty() ? "" : ": ") + message;
  } catch (const nlohmann::json::exception&) {
    reason = body.substr(0, 300);
  }
  if (auto end = reason.find_first_of("\r\n"); end != std::string::npos) reason.resize(end);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

GraphItem item_of(const nlohmann::json& value) {
  GraphItem item;
  item.id = value.at("id").get<std::string>();
  item.name = value.value("name", "");
  if (auto size = value.find("size"); size != value.end() && size->is_number_integer()) {
    item.size = size->get<std::int64_t>();
  }
  item.folder = value.contains("folder");
  return item;
}

}  // namespace

struct GraphRestClient::Handle : CurlEasyHandle {};

// One request: what to send, and where the reply's body goes.
struct GraphRestClient::Call {
  Call(std::string method_, std::string url_, std::string operation_, std::string target_)
      : method(std::move(method_)), url(std::move(url_)), operation(std::move(operation_)), target(std::move(target_)) {}
  std::string method;
  std::string url;
  std::string operation;  // for error texts: "look up", "create the folder", ...
  std::string target;     // the path or name named in error texts
  bool authorised = true; // false for pre-authenticated URLs
  int seconds = 0;        // time-out of one attempt
  std::string content_type = "application/json";
  std::vector<std::string> headers;
  std::optional<std::string_view> body;  // sent from memory
  int body_fd = -1;                      // or body_size bytes read from this file, from offset 0
  std::int64_t body_size = 0;
  int download_fd = -1;  // a 2xx body goes to this file when set
};

struct GraphRestClient::Reply {
  long status = 0;
  std::string body;
  std::string location;
  std::optional<long> retry_after;
  std::int64_t written = 0;
  int write_errno = 0;
  bool too_long = false;
  std::int64_t content_length = -1;
};

namespace {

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
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(room),
                                                                      source->size - source->sent));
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

}  // namespace

GraphRestClient::GraphRestClient(Token& token) : token_(token) {
  base_ = microsoft_graph_host();
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  base_ += "/v1.0";
}

GraphRestClient::~GraphRestClient() = default;

GraphRestClient::Reply GraphRestClient::perform(Call& call) {
  if (!handle_) handle_ = std::make_unique<Handle>();
  CURL* h = handle_->reset();

  CurlList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl().slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_slist_append"));
    static_cast<void>(headers.release());
    headers.reset(grown);
  };
  if (call.authorised) {
    add_header("Authorization: Bearer " + token_.value());
    add_header(kAccept);
    add_header("Content-Type: " + call.content_type);
  }
  for (const auto& line : call.headers) add_header(line);
  // No "Expect: 100-continue" wait before a piece's body.
  add_header("Expect:");

  Reply reply;
  struct Sink {
    CURL* handle;
    int fd;
    Reply* reply;
  } sink{h, call.download_fd, &reply};
  BodySource source{call.body.value_or(std::string_view()), call.body_fd, call.body_size};

  auto write_reply = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->fd >= 0 && status_of(sink->handle) < 300) {
      size_t done = 0;
      while (done < bytes) {
        const ssize_t n = ::write(sink->fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          sink->reply->write_errno = errno;
          return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(n);
      }
      sink->reply->written += static_cast<std::int64_t>(bytes);
      return bytes;
    }
    if (sink->reply->body.size() + bytes > kMaxReplyBytes) {
      sink->reply->too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    sink->reply->body.append(data, bytes);
    return bytes;
  };
  auto read_header = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    auto value_of = [&](std::string_view name) -> std::optional<std::string> {
      if (line.size() <= name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return std::nullopt;
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      return std::string(value.substr(0, 4096));
    };
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (after an interim 100): forget the previous one's headers.
      sink->reply->location.clear();
      sink->reply->retry_after.reset();
    } else if (auto location = value_of("location:")) {
      sink->reply->location = *location;
    } else if (auto retry = value_of("retry-after:")) {
      char* end = nullptr;
      const long seconds = std::strtol(retry->c_str(), &end, 10);
      if (end != retry->c_str() && *end == '\0' && seconds >= 0) sink->reply->retry_after = seconds;
    }
    return bytes;
  };

  set_http_request_options(*handle_, call.url, headers.get(), write_reply, read_header, &sink, kDownloadBufferBytes);
  if (call.method == "PUT") {
    const std::int64_t size = call.body_fd >= 0 ? call.body_size : static_cast<std::int64_t>(source.data.size());
    curl_set(h, CURLOPT_UPLOAD, 1L);
    curl_set(h, CURLOPT_READFUNCTION, read_body);
    curl_set(h, CURLOPT_READDATA, &source);
    curl_set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_set(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  } else if (call.method == "POST") {
    curl_set(h, CURLOPT_POST, 1L);
    curl_set(h, CURLOPT_POSTFIELDS, source.data.data());
    curl_set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source.data.size()));
  } else if (call.method != "GET") {
    curl_set(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  std::optional<DeadlineScope> attempt;
  if (call.seconds > 0) attempt.emplace(std::chrono::seconds(call.seconds));
  if (auto left = remaining_time()) {
    if (left->count() <= 0) throw TimeoutError();
    curl_set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
  }

  const CURLcode code = curl().easy_perform(h);
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT && deadline_reached()) throw TimeoutError();
    std::string reason = curl().easy_strerror(code);
    if (reply.write_errno != 0) reason = std::strerror(reply.write_errno);
    if (source.read_errno != 0) reason = std::strerror(source.read_errno);
    if (reply.too_long) reason = "the reply is too long";
    if (handle_->error_buffer[0] != '\0' && reason != handle_->error_buffer) {
      reason += ": " + std::string(handle_->error_buffer);
    }
    throw Error(app_output("ONEDRIVE_OPERATION_FAILED", call.operation, call.target, mask_secrets(reason)));
  }
  reply.status = status_of(h);
  curl_off_t length = -1;
  curl().easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  reply.content_length = static_cast<std::int64_t>(length);
  return reply;
}

GraphRestClient::Reply GraphRestClient::exchange(Call& call) {
  bool renewed = false;
  int throttled = 0;
  while (true) {
    Reply reply = perform(call);
    if (reply.status == 401 && call.authorised && !renewed) {
      renewed = true;
      if (token_.renew_refused()) {
        log_data("Microsoft Graph refused the access token; asking again with the renewed one");
        continue;
      }
    }
    if ((reply.status == 429 || reply.status == 503) && throttled < GRAPH_THROTTLE_RETRIES) {
      ++throttled;
      const long seconds =
          std::min<long>(reply.retry_after.value_or(1L << throttled), GRAPH_MAX_RETRY_AFTER_SECONDS);
      auto left = remaining_time();
      if (left && *left < std::chrono::seconds(seconds)) return reply;
      log_data("Microsoft Graph asked to wait " + std::to_string(seconds) + " s before " + call.operation + " " +
               call.target);
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      continue;
    }
    return reply;
  }
}

void GraphRestClient::fail(const Call& call, const Reply& reply) const {
  const std::string reason = "HTTP " + std::to_string(reply.status) + " " + graph_reason(reply.body);
  throw HttpStatusError(static_cast<int>(reply.status),
                        app_output("ONEDRIVE_OPERATION_FAILED", call.operation, call.target, mask_secrets(reason)),
                        mask_secrets(reply.body.substr(0, 1000)));
}

namespace {

nlohmann::json parse_reply(const std::string& body, const std::string& operation, const std::string& target) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    throw Error(app_output("ONEDRIVE_OPERATION_FAILED", operation, target, "the reply is not JSON"));
  }
}

template <typename Read>
auto read_reply(const std::string& body, const std::string& operation, const std::string& target, Read read) {
  const nlohmann::json document = parse_reply(body, operation, target);
  try {
    return read(document);
  } catch (const nlohmann::json::exception&) {
    throw Error(app_output("ONEDRIVE_OPERATION_FAILED", operation, target, "the reply lacks a member it needs"));
  }
}

}  // namespace

std::optional<GraphItem> GraphRestClient::get_item(const std::string& path) {
  Call call{"GET", base_ + (path.empty() ? "/me/drive/root" : "/me/drive/root:/" + percent_encode_path(path)),
            "look up", "/" + path};
  call.seconds = kLookupSeconds;
  Reply reply = exchange(call);
  if (reply.status == 404) return std::nullopt;
  if (reply.status != 200) fail(call, reply);
  return read_reply(reply.body, call.operation, call.target, item_of);
}

GraphItem GraphRestClient::create_folder(const std::string& parent_id, const std::string& name) {
  Call call{"POST", base_ + "/me/drive/items/" + percent_encode(parent_id) + "/children", "create the folder", name};
  call.seconds = kCreateSeconds;
  const std::string body =
      nlohmann::json{{"name", name}, {"folder", nlohmann::json::object()}, {"@microsoft.graph.conflictBehavior", "rename"}}
          .dump();
  call.body = body;
  Reply reply = exchange(call);
  if (reply.status != 201 && reply.status != 200) fail(call, reply);
  return read_reply(reply.body, call.operation, call.target, item_of);
}

std::vector<GraphItem> GraphRestClient::list_children(const std::string& path) {
  std::vector<GraphItem> items;
  std::string url =
      base_ + (path.empty() ? "/me/drive/root/children" : "/me/drive/root:/" + percent_encode_path(path) + ":/children");
  const std::string own_prefix = base_ + "/";
  while (!url.empty()) {
    Call call{"GET", url, "list", "/" + path};
    call.seconds = kLookupSeconds;
    Reply reply = exchange(call);
    if (reply.status != 200) fail(call, reply);
    std::string next = read_reply(reply.body, call.operation, call.target, [&](const nlohmann::json& page) {
      for (const auto& value : page.at("value")) items.push_back(item_of(value));
      return page.value("@odata.nextLink", std::string());
    });
    // The next page is asked of Graph itself only: the token goes nowhere else.
    if (!next.empty() && (next.rfind(own_prefix, 0) != 0 || next == url)) {
      throw Error(app_output("ONEDRIVE_OPERATION_FAILED", call.operation, call.target,
                             "the listing's next page is not on the Graph host"));
    }
    url = std::move(next);
  }
  return items;
}

std::string GraphRestClient::create_upload_session(const std::string& parent_id, const std::string& name,
                                                   std::int64_t size) {
  Call call{"POST",
            base_ + "/me/drive/items/" + percent_encode(parent_id) + ":/" + percent_encode(name) +
                ":/createUploadSession",
            "open an upload session for", name};
  call.seconds = kCreateSeconds;
  const std::string body =
      nlohmann::json{{"item", {{"@microsoft.graph.conflictBehavior", "replace"}, {"name", name}, {"fileSize", size}}}}
          .dump();
  call.body = body;
  Reply reply = exchange(call);
  if (reply.status != 200) fail(call, reply);
  const nlohmann::json document = parse_reply(reply.body, call.operation, call.target);
  auto url = document.find("uploadUrl");
  if (url == document.end() || !url->is_string() || url->get<std::string>().empty()) {
    throw Error(std::string(app_output("FAILED_URL")));
  }
  std::string upload_url = url->get<std::string>();
  register_secret(upload_url);
  return upload_url;
}

std::optional<GraphItem> GraphRestClient::upload_piece(const std::string& upload_url, std::string_view data,
                                                       std::int64_t first, std::int64_t total) {
  const std::int64_t last = first + static_cast<std::int64_t>(data.size()) - 1;
  Call call{"PUT", upload_url, "upload bytes " + std::to_string(first) + "-" + std::to_string(last) + " of",
            "the upload session"};
  call.authorised = false;
  call.seconds = kPieceSeconds;
  call.headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                         std::to_string(total));
  call.body = data;
  Reply reply = exchange(call);
  if (reply.status == 202) return std::nullopt;
  if (reply.status != 200 && reply.status != 201) fail(call, reply);
  return read_reply(reply.body, call.operation, call.target, item_of);
}

void GraphRestClient::cancel_upload_session(const std::string& upload_url) {
  Call call{"DELETE", upload_url, "cancel", "the upload session"};
  call.authorised = false;
  call.seconds = kDeleteSeconds;
  Reply reply = exchange(call);
  if (reply.status != 204 && reply.status != 404) fail(call, reply);
}

GraphItem GraphRestClient::upload_small_file(const std::string& parent_id, const std::string& name, int fd,
                                             std::int64_t size) {
  Call call{"PUT",
            base_ + "/me/drive/items/" + percent_encode(parent_id) + ":/" + percent_encode(name) + ":/content",
            "upload", name};
  call.seconds = kSmallUploadSeconds;
  call.content_type = "application/octet-stream";
  call.body_fd = fd;
  call.body_size = size;
  Reply reply = exchange(call);
  if (reply.status != 200 && reply.status != 201) fail(call, reply);
  return read_reply(reply.body, call.operation, call.target, item_of);
}

void GraphRestClient::delete_item(const std::string& parent_id, const std::string& name) {
  Call call{"DELETE", base_ + "/me/drive/items/" + percent_encode(parent_id) + ":/" + percent_encode(name) + ":",
            "delete", name};
  call.seconds = kDeleteSeconds;
  Reply reply = exchange(call);
  if (reply.status != 204) fail(call, reply);
}

void GraphRestClient::download_item(const std::string& item_id, const std::string& local_path) {
  write_new_file(local_path, [&](int fd) {
    Call call{"GET", base_ + "/me/drive/items/" + percent_encode(item_id) + "/content", "download", item_id};
    call.download_fd = fd;
    Reply reply = exchange(call);
    if (reply.status == 302 && !reply.location.empty()) {
      // The pre-authenticated content URL: fetched without the token, kept out of the log.
      register_secret(reply.location);
      Call content{"GET", reply.location, "download", item_id};
      content.authorised = false;
      content.download_fd = fd;
      reply = exchange(content);
    }
    if (reply.status != 200) fail(call, reply);
    if (reply.content_length >= 0 && reply.content_length != reply.written) {
      throw Error(app_output("ONEDRIVE_OPERATION_FAILED", call.operation, call.target,
                             "received " + std::to_string(reply.written) + " of " +
                                 std::to_string(reply.content_length) + " bytes"));
    }
  });
}

}  // namespace dorvex
