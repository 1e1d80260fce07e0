#include "destinations/dropbox/dropbox_http_client.h"

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "destinations/local_transfer.h"
#include "log/log.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

using json = nlohmann::json;

// Dropbox-API-Result holds one file's metadata: a longer one is not Dropbox's.
constexpr std::size_t kMaxResultBytes = 64UL * 1024;
// libcurl hands a body to the socket this much at a time (its default of 64 KiB halves the rate
// of 4 MiB pieces on a fast link); 2 MiB is its largest.
constexpr long kUploadBufferBytes = 2L * 1024 * 1024;
// One request of one piece (or an RPC) may take this long; a download goes on while bytes come.
constexpr long kRequestSeconds = 900;

enum class Style { Rpc, Upload, Download };

json parse_or_null(const std::string& text) { return json::parse(text, nullptr, false); }

// Dropbox's error summary ("path/not_found/..."), or the first line of a text reply.
std::string api_reason(const std::string& body) {
  std::string reason;
  const json reply = parse_or_null(body);
  if (auto summary = text_value(reply, "error_summary")) {
    reason = *summary;
  } else {
    reason = body.substr(0, 300);
  }
  if (auto end = reason.find_first_of("\r\n"); end != std::string::npos) reason.resize(end);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '/')) reason.pop_back();
  return reason;
}

bool summary_starts_with(const std::string& body, std::string_view prefix) {
  auto summary = text_value(parse_or_null(body), "error_summary");
  return summary && summary->starts_with(prefix);
}

}  // namespace

// One request: the route, its arguments, and where the reply's body goes.
struct DropboxHttpClient::Call {
  Style style = Style::Rpc;
  std::string route;      // "files/upload"
  std::string operation;  // for error texts: "upload", "list"
  std::string target;     // the path named in error texts
  json arguments;
  std::string_view data;  // an upload's bytes
  int download_fd = -1;   // a download's 2xx body goes to this file
};

struct DropboxHttpClient::Reply : CurlReply {
  std::string api_result;  // Dropbox-API-Result: a download's metadata
  std::optional<std::int64_t> retry_after;
};

DropboxHttpClient::DropboxHttpClient(std::string access_token, Renewal renew)
    : token_(std::move(access_token)), renew_(std::move(renew)) {
  register_secret(token_);
}

DropboxHttpClient::~DropboxHttpClient() = default;

void DropboxHttpClient::set_access_token(const std::string& token) {
  register_secret(token);
  token_ = token;
}

DropboxHttpClient::Reply DropboxHttpClient::perform(Call& call) {
  // Header-safe JSON: everything outside printable ASCII as \uXXXX.
  std::string arguments;
  try {
    arguments = call.arguments.dump(-1, ' ', true);
  } catch (const json::exception&) {
    throw Error(app_output("DROPBOX_OPERATION_FAILED", call.operation, mask_secrets(call.target), "the name is not UTF-8 text"));
  }
  const std::string host = call.style == Style::Rpc ? dropbox_api_host() : dropbox_content_host();

  CurlRequest request;
  request.method = "POST";
  request.url = host + "/2/" + call.route;
  request.header_lines.push_back("Authorization: Bearer " + token_);
  switch (call.style) {
    case Style::Rpc:
      request.header_lines.emplace_back("Content-Type: application/json");
      request.body = arguments;
      break;
    case Style::Upload:
      request.header_lines.push_back("Dropbox-API-Arg: " + arguments);
      request.header_lines.emplace_back("Content-Type: application/octet-stream");
      request.body = call.data;
      break;
    case Style::Download:
      request.header_lines.push_back("Dropbox-API-Arg: " + arguments);
      // A download has no body, hence no type (libcurl would name a form's).
      request.header_lines.emplace_back("Content-Type:");
      break;
  }
  request.download_fd = call.download_fd;
  request.upload_buffer_bytes = kUploadBufferBytes;
  if (call.style != Style::Download) request.timeout_ms = kRequestSeconds * 1000;
  request.header_line_bytes = kMaxResultBytes + 64;

  Reply reply;
  request.on_header = [&reply](std::string_view line) {
    if (auto value = header_value(line, "Dropbox-API-Result")) {
      reply.api_result = value->substr(0, kMaxResultBytes);
    } else if (auto seconds = retry_after_seconds(line)) {
      reply.retry_after = seconds;
    }
  };
  static_cast<CurlReply&>(reply) = exchange_.perform(request, [&](const std::string& reason) {
    return Error(app_output("DROPBOX_OPERATION_FAILED", call.operation, mask_secrets(call.target), mask_secrets(reason)));
  });
  return reply;
}

namespace {

// How long to wait before sending a refused request again, or nothing when it is not to be sent.
std::optional<std::chrono::seconds> busy_wait(const DropboxHttpClient::Reply& reply) {
  if (reply.status != 429 && !(reply.status == 503 && reply.retry_after)) return std::nullopt;
  std::int64_t seconds = 1;
  if (reply.retry_after) {
    seconds = *reply.retry_after;
  } else if (auto from_body = integer_value(parse_or_null(reply.body), "retry_after")) {
    seconds = *from_body;
  }
  seconds = std::clamp<std::int64_t>(seconds, 0, DROPBOX_MAX_RETRY_WAIT.count());
  const std::chrono::seconds wait(seconds);
  if (auto left = remaining_time(); left && *left <= wait) return std::nullopt;
  return wait;
}

bool token_refused(const DropboxHttpClient::Reply& reply) {
  return reply.status == 401 &&
         (summary_starts_with(reply.body, "expired_access_token") || summary_starts_with(reply.body, "invalid_access_token"));
}

}  // namespace

DropboxHttpClient::Reply DropboxHttpClient::exchange(Call& call) {
  bool renewed = false;
  int busy = 0;
  while (true) {
    Reply reply = perform(call);
    if (!renewed && renew_ && token_refused(reply)) {
      renewed = true;
      if (auto newer = renew_()) {
        log_data("Dropbox refused the access token; the request is sent again with a renewed one");
        set_access_token(*newer);
        continue;
      }
    }
    if (busy < DROPBOX_BUSY_REPEATS) {
      if (auto wait = busy_wait(reply)) {
        ++busy;
        log_data("Dropbox is busy (HTTP " + std::to_string(reply.status) + "); the request is sent again in " +
                 std::to_string(wait->count()) + " s");
        std::this_thread::sleep_for(*wait);
        continue;
      }
    }
    return reply;
  }
}

void DropboxHttpClient::fail(const Call& call, long status, const std::string& body) const {
  const std::string reason = "HTTP " + std::to_string(status) + " " + api_reason(body);
  throw HttpStatusError(static_cast<int>(status),
                        app_output("DROPBOX_OPERATION_FAILED", call.operation, mask_secrets(call.target), mask_secrets(reason)),
                        mask_secrets(body.substr(0, 1000)));
}

namespace {

// A committed file's metadata (an upload's or a finish's reply, a listing's entry).
std::optional<DropboxEntry> entry_of(const json& metadata, std::string default_tag) {
  if (!metadata.is_object()) return std::nullopt;
  DropboxEntry entry;
  entry.tag = text_value(metadata, ".tag").value_or(std::move(default_tag));
  auto name = text_value(metadata, "name");
  if (!name) return std::nullopt;
  entry.name = *name;
  entry.size = integer_value(metadata, "size").value_or(0);
  return entry;
}

}  // namespace

DropboxEntry DropboxHttpClient::upload(const std::string& path, std::string_view data) {
  Call call{Style::Upload, "files/upload", "upload", path, {{"path", path}, {"mode", "overwrite"}}, data};
  Reply reply = exchange(call);
  if (reply.status != 200) fail(call, reply.status, reply.body);
  auto entry = entry_of(parse_or_null(reply.body), "file");
  if (!entry) fail(call, reply.status, "the reply names no file");
  return *entry;
}

std::string DropboxHttpClient::upload_session_start(std::string_view data) {
  Call call{Style::Upload, "files/upload_session/start", "start an upload session for", "", json::object(), data};
  Reply reply = exchange(call);
  if (reply.status != 200) fail(call, reply.status, reply.body);
  auto id = text_value(parse_or_null(reply.body), "session_id");
  if (!id || id->empty()) fail(call, reply.status, "the reply names no session");
  return *id;
}

void DropboxHttpClient::upload_session_append(const std::string& session_id, std::int64_t offset,
                                              std::string_view data) {
  Call call{Style::Upload, "files/upload_session/append_v2", "append to the upload session at offset " + std::to_string(offset) + " of", session_id,
            {{"cursor", {{"session_id", session_id}, {"offset", offset}}}, {"close", false}}, data};
  Reply reply = exchange(call);
  if (reply.status != 200) fail(call, reply.status, reply.body);
}

DropboxEntry DropboxHttpClient::upload_session_finish(const std::string& session_id, std::int64_t offset,
                                                      std::string_view data, const std::string& path) {
  Call call{Style::Upload, "files/upload_session/finish", "finish the upload session of", path,
            {{"cursor", {{"session_id", session_id}, {"offset", offset}}},
             {"commit", {{"path", path}, {"mode", "overwrite"}}}},
            data};
  Reply reply = exchange(call);
  if (reply.status != 200) fail(call, reply.status, reply.body);
  auto entry = entry_of(parse_or_null(reply.body), "file");
  if (!entry) fail(call, reply.status, "the reply names no file");
  return *entry;
}

namespace {

std::optional<DropboxListing> listing_of(const json& page) {
  auto entries = page.is_object() ? page.find("entries") : json::const_iterator();
  if (!page.is_object() || entries == page.end() || !entries->is_array()) return std::nullopt;
  DropboxListing listing;
  for (const json& item : *entries) {
    auto entry = entry_of(item, "");
    if (!entry) return std::nullopt;
    listing.entries.push_back(std::move(*entry));
  }
  listing.cursor = text_value(page, "cursor").value_or("");
  listing.has_more = strict_true(page, "has_more");
  if (listing.has_more && listing.cursor.empty()) return std::nullopt;
  return listing;
}

}  // namespace

std::optional<DropboxListing> DropboxHttpClient::list_folder(const std::string& path) {
  Call call{Style::Rpc, "files/list_folder", "list", path.empty() ? "/" : path, {{"path", path}}, {}};
  Reply reply = exchange(call);
  if (reply.status == 409 && summary_starts_with(reply.body, "path/not_found")) return std::nullopt;
  if (reply.status != 200) fail(call, reply.status, reply.body);
  auto listing = listing_of(parse_or_null(reply.body));
  if (!listing) fail(call, reply.status, "the listing cannot be read");
  return listing;
}

DropboxListing DropboxHttpClient::list_folder_continue(const std::string& cursor) {
  Call call{Style::Rpc, "files/list_folder/continue", "continue the listing of", "", {{"cursor", cursor}}, {}};
  Reply reply = exchange(call);
  if (reply.status != 200) fail(call, reply.status, reply.body);
  auto listing = listing_of(parse_or_null(reply.body));
  if (!listing) fail(call, reply.status, "the listing cannot be read");
  return *listing;
}

void DropboxHttpClient::delete_path(const std::string& path) {
  Call call{Style::Rpc, "files/delete_v2", "delete", path, {{"path", path}}, {}};
  Reply reply = exchange(call);
  if (reply.status == 409 && summary_starts_with(reply.body, "path_lookup/not_found")) {
    throw DestinationFileDoesNotExist();
  }
  if (reply.status != 200) fail(call, reply.status, reply.body);
}

void DropboxHttpClient::download(const std::string& path, const std::string& local_path) {
  write_new_file(local_path, [&](int fd) {
    Call call{Style::Download, "files/download", "download", path, {{"path", path}}, {}};
    call.download_fd = fd;
    Reply reply = exchange(call);
    if (reply.status != 200) fail(call, reply.status, reply.body);
    const std::optional<std::int64_t> size = integer_value(parse_or_null(reply.api_result), "size");
    const std::int64_t expected = size.value_or(reply.content_length);
    if (expected >= 0 && expected != reply.written) {
      throw Error(app_output("DROPBOX_OPERATION_FAILED", call.operation, mask_secrets(path),
                             "received " + std::to_string(reply.written) + " of " + std::to_string(expected) + " bytes"));
    }
  });
}

}  // namespace dorvex
