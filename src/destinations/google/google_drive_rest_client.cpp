#include "destinations/google/google_drive_rest_client.h"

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
#include "destinations/curl_exchange.h"
#include "destinations/local_transfer.h"
#include "destinations/token.h"
#include "service/service_address.h"
#include "util/deadline.h"
#include "util/url.h"

namespace dorvex {

namespace {

constexpr int kBusyRetries = 5;
constexpr std::int64_t kLongestWaitSeconds = 60;
constexpr const char* kFileFields = "id,name,mimeType,size,trashed";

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

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool busy(long status, const std::string& body) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 ||
         rate_limited(status, body);
}

}  // namespace

// One request: what to send, and where the reply's body goes.
struct GoogleDriveRestClient::Call {
  Call(std::string method_, std::string operation_, std::string target_, std::string url_,
       std::vector<std::string> headers_ = {})
      : operation(std::move(operation_)), target(std::move(target_)) {
    request.method = std::move(method_);
    request.url = std::move(url_);
    request.header_lines = std::move(headers_);
  }
  std::string operation;  // for error texts: "list the files of", ...
  std::string target;     // the file or folder named in error texts
  CurlRequest request;    // without its Authorization, which each try adds
};

struct GoogleDriveRestClient::Reply {
  long status = 0;
  std::string body;
  std::string location;
  std::string range;
  std::optional<std::int64_t> retry_after;
  std::int64_t written = 0;
  std::int64_t content_length = -1;
};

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
  Reply reply;
  CurlRequest request = call.request;
  // Read for every request: a token renewed since the last one is used at once.
  request.header_lines.push_back("Authorization: Bearer " + token_.value());
  request.on_header = [&reply](std::string_view line) {
    if (auto location = header_value(line, "Location")) reply.location = *location;
    if (auto range = header_value(line, "Range")) reply.range = *range;
    if (auto seconds = retry_after_seconds(line)) reply.retry_after = seconds;
  };
  CurlReply done = exchange_.perform(request, [&](const std::string& reason) {
    return Error(app_output("GOOGLE_DRIVE_OPERATION_FAILED", call.operation, call.target, reason));
  });
  reply.status = done.status;
  reply.body = std::move(done.body);
  reply.written = done.written;
  reply.content_length = done.content_length;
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
  call.request.body = metadata;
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
    call.request.download_fd = fd;
    Reply reply = perform(call);
    if (reply.status != 200) fail(call.operation, call.target, reply.status, reply.body);
    if (reply.content_length >= 0 && reply.content_length != reply.written) {
      bad_reply(call.operation, call.target,
                "received " + std::to_string(reply.written) + " of " + std::to_string(reply.content_length) + " bytes");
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
  call.request.body = metadata;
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
    if (reply.range.rfind("bytes=0-", 0) != 0 || !all_digits(last) || last.size() > 18) {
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
    call.request.header_lines.push_back("Content-Range: bytes " + std::to_string(offset) + "-" +
                           std::to_string(offset + static_cast<std::int64_t>(data.size()) - 1) + "/" +
                           std::to_string(total));
  } else {
    call.request.header_lines.push_back("Content-Range: bytes */" + std::to_string(total));
  }
  call.request.body = data;
  Reply reply = perform(call);
  return upload_state(call, reply);
}

DriveUploadState GoogleDriveRestClient::query_upload(const std::string& session, std::int64_t total) {
  Call call{"PUT", "ask for the state of", "an upload", session, {"Content-Range: bytes */" + std::to_string(total)}};
  call.request.body = std::string_view();
  Reply reply = perform(call);
  return upload_state(call, reply);
}

}  // namespace dorvex
