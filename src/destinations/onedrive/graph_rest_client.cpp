#include "destinations/onedrive/graph_rest_client.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "destinations/local_transfer.h"
#include "destinations/token.h"
#include "log/log.h"
#include "service/service_address.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

// A Location value longer than this is not Graph's.
constexpr std::size_t kMaxHeaderValueBytes = 4096;
constexpr const char* kAccept =
    "Accept: application/json, application/xml, text/json, text/x-json, text/javascript, text/xml";

// Time-outs of one attempt, in seconds (0: only the caller's deadline).
constexpr int kLookupSeconds = 60;
constexpr int kDeleteSeconds = 20;
constexpr int kCreateSeconds = 60;
constexpr int kPieceSeconds = 10 * 60;
constexpr int kSmallUploadSeconds = 10 * 60;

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

struct GraphRestClient::Reply : CurlReply {
  std::string location;
  std::optional<std::int64_t> retry_after;
};

GraphRestClient::GraphRestClient(Token& token) : token_(token) {
  base_ = microsoft_graph_host();
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  base_ += "/v1.0";
}

GraphRestClient::~GraphRestClient() = default;

GraphRestClient::Reply GraphRestClient::perform(Call& call) {
  CurlRequest request;
  request.method = call.method;
  request.url = call.url;
  if (call.authorised) {
    request.header_lines.push_back("Authorization: Bearer " + token_.value());
    request.header_lines.emplace_back(kAccept);
    request.header_lines.push_back("Content-Type: " + call.content_type);
  }
  request.header_lines.insert(request.header_lines.end(), call.headers.begin(), call.headers.end());
  request.body = call.body;
  request.body_fd = call.body_fd;
  request.body_size = call.body_size;
  request.download_fd = call.download_fd;

  Reply reply;
  request.on_header = [&reply](std::string_view line) {
    if (auto location = header_value(line, "Location")) {
      reply.location = location->substr(0, kMaxHeaderValueBytes);
    } else if (auto seconds = retry_after_seconds(line)) {
      reply.retry_after = seconds;
    }
  };

  std::optional<DeadlineScope> attempt;
  if (call.seconds > 0) attempt.emplace(std::chrono::seconds(call.seconds));
  static_cast<CurlReply&>(reply) = exchange_.perform(request, [&](const std::string& reason) {
    return Error(app_output("ONEDRIVE_OPERATION_FAILED", call.operation, call.target, mask_secrets(reason)));
  });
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
