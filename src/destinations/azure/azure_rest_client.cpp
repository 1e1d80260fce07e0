#include "destinations/azure/azure_rest_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <pugixml.hpp>
#include <utility>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "destinations/azure/azure_shared_key.h"
#include "log/log.h"
#include "service/curl_library.h"
#include "service/http_transport.h"
#include "service/service_address.h"
#include "util/base64.h"
#include "util/deadline.h"
#include "util/url.h"
#include "destinations/local_transfer.h"
#include "destinations/storage_http.h"

namespace dorvex {

namespace {

constexpr const char* kApiVersion = "2021-08-06";
constexpr long kUploadBufferBytes = 1024L * 1024;
constexpr long kDownloadBufferBytes = 512L * 1024;

const CurlLibrary& curl() { return curl_library(); }

using HeaderList = CurlList;

bool valid_account_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 24) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// RFC 1123 date in GMT, written without the locale.
std::string http_date_now() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string md5_base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "MD5"));
  }
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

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

// "Code: first line of Message" from the service's error document, or the start of the text.
std::string service_reason(const std::string& code, const std::string& body) {
  std::string message;
  pugi::xml_document document;
  if (!body.empty() && document.load_buffer(body.data(), body.size())) {
    message = document.child("Error").child_value("Message");
  }
  if (message.empty()) message = body.substr(0, 300);
  if (auto end = message.find_first_of("\r\n"); end != std::string::npos) message.resize(end);
  // The catalog's text ends the sentence.
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  if (code.empty()) return message;
  return message.empty() ? code : code + ": " + message;
}

}  // namespace

std::string azure_account_endpoint(const std::string& account_name) {
  if (auto replaced = azure_blob_endpoint(account_name)) return *replaced;
  return "https://" + account_name + ".blob.core.windows.net/";
}

std::string encode_blob_path(std::string_view blob) {
  std::string out;
  while (true) {
    const std::size_t slash = blob.find('/');
    out += percent_encode(blob.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    blob.remove_prefix(slash + 1);
  }
}

// One request: what to send, and where the reply's body goes.
struct AzureRestClient::Call {
  Call(std::string method_, std::string operation_, std::string target_, std::string encoded_path_,
       std::vector<std::pair<std::string, std::string>> query_ = {},
       std::vector<std::pair<std::string, std::string>> headers_ = {})
      : method(std::move(method_)),
        operation(std::move(operation_)),
        target(std::move(target_)),
        encoded_path(std::move(encoded_path_)),
        query(std::move(query_)),
        headers(std::move(headers_)) {}
  std::string method;
  std::string operation;  // for error texts: "create the container", ...
  std::string target;     // the container or blob named in error texts
  std::string encoded_path;  // below the endpoint's path: "container/blob"
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string_view> body;  // PUT only
  int download_fd = -1;                  // a 2xx body goes to this file when set
};

struct AzureRestClient::Reply : StorageReplyBody {
  long status = 0;
  std::string error_code;  // x-ms-error-code
};

namespace {

long status_of(CURL* handle) {
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto& error_code = *static_cast<std::string*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  static constexpr std::string_view kName = "x-ms-error-code:";
  if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    error_code = std::string(line.substr(0, 200));
  }
  return bytes;
}

}  // namespace

AzureRestClient::AzureRestClient(const AzureAccount& account)
    : account_(account.account_name), container_(account.container_name) {
  if (!valid_account_name(account_)) throw Error(app_output("AZURE_BAD_ACCOUNT_NAME", account_.substr(0, 100)));
  if (!account.account_key.empty()) register_secret(account.account_key);
  auto key = base64_decode(account.account_key);
  if (!key || key->empty()) throw Error(app_output("DESTINATION_BAD_BASE64", "AccountKey"));
  key_bytes_ = std::move(*key);
  endpoint_ = azure_account_endpoint(account_);
  endpoint_path_ = get_url_path(endpoint_);
  if (!is_url_valid(endpoint_) || endpoint_path_.empty()) {
    throw Error(app_output("AZURE_OPERATION_FAILED", account_, "reach", endpoint_, "not an http(s) address"));
  }
  origin_ = endpoint_.substr(0, endpoint_.size() - endpoint_path_.size());
}

AzureRestClient::~AzureRestClient() = default;

AzureRestClient::Reply AzureRestClient::perform(Call& call) {
  CURL* h = fresh_storage_handle(handle_);

  const std::string path = endpoint_path_ + call.encoded_path;
  std::string url = origin_ + path;
  for (std::size_t i = 0; i < call.query.size(); ++i) {
    url += (i ? "&" : "?") + percent_encode(call.query[i].first) + "=" + percent_encode(call.query[i].second);
  }

  SharedKeyRequest signed_request{call.method, call.headers, path, call.query};
  signed_request.headers.emplace_back("x-ms-date", http_date_now());
  signed_request.headers.emplace_back("x-ms-version", kApiVersion);
  if (call.body) signed_request.headers.emplace_back("Content-Length", std::to_string(call.body->size()));

  HeaderList headers;
  auto add_header = [&](const std::string& line) { append_header(headers, line); };
  for (const auto& [name, value] : signed_request.headers) {
    // libcurl writes Content-Length itself from the upload size.
    if (name != "Content-Length") add_header(name + ": " + value);
  }
  add_header("Authorization: " + shared_key_authorization(account_, key_bytes_, signed_request));
  // No "Expect: 100-continue" wait before a block's body.
  add_header("Expect:");

  Reply reply;
  reply.handle = h;
  reply.fd = call.download_fd;
  StorageReplyBody& body_sink = reply;
  BodySource source{call.body.value_or(std::string_view())};

  set_storage_request_options(*handle_, url, headers.get(),
                              {write_storage_reply, &body_sink, read_header, &reply.error_code}, kDownloadBufferBytes);
  if (call.method == "PUT") {
    curl_set(h, CURLOPT_UPLOAD, 1L);
    curl_set(h, CURLOPT_READFUNCTION, read_body);
    curl_set(h, CURLOPT_READDATA, &source);
    curl_set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.data.size()));
    curl_set(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  } else if (call.method == "HEAD") {
    curl_set(h, CURLOPT_NOBODY, 1L);
  } else if (call.method != "GET") {
    curl_set(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (auto left = remaining_time()) {
    if (left->count() <= 0) throw TimeoutError();
    curl_set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
  }

  const CURLcode code = curl().easy_perform(h);
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT && storage_deadline_reached()) throw TimeoutError();
    const std::string reason = storage_transfer_reason(*handle_, code, reply.write_errno, reply.too_long);
    throw Error(app_output("AZURE_OPERATION_FAILED", account_, call.operation, call.target, reason));
  }
  reply.status = status_of(h);
  return reply;
}

namespace {

[[noreturn]] void fail(const std::string& account, const std::string& operation, const std::string& target,
                       long status, const std::string& error_code, const std::string& body) {
  const std::string reason = "HTTP " + std::to_string(status) + " " + service_reason(error_code, body);
  throw HttpStatusError(static_cast<int>(status), app_output("AZURE_OPERATION_FAILED", account, operation, target, reason),
                        body.substr(0, 1000));
}

}  // namespace

void AzureRestClient::create_container() {
  Call call{"PUT", "create the container", container_, percent_encode(container_), {{"restype", "container"}}};
  call.body = std::string_view();
  Reply reply = perform(call);
  if (reply.status == 201) return;
  if (reply.status == 409 && reply.error_code == "ContainerAlreadyExists") return;
  fail(account_, call.operation, call.target, reply.status, reply.error_code, reply.body);
}

void AzureRestClient::put_block(const std::string& blob, const std::string& block_id, std::string_view data) {
  Call call{"PUT", "put a block of", container_ + "/" + blob,
            percent_encode(container_) + "/" + encode_blob_path(blob),
            {{"comp", "block"}, {"blockid", base64_encode(block_id)}},
            {{"Content-MD5", md5_base64(data)}}};
  call.body = data;
  Reply reply = perform(call);
  if (reply.status != 201) fail(account_, call.operation, call.target, reply.status, reply.error_code, reply.body);
}

void AzureRestClient::put_block_list(const std::string& blob, const std::vector<std::string>& block_ids) {
  std::string list = R"(<?xml version="1.0" encoding="utf-8"?><BlockList>)";
  for (const auto& id : block_ids) list += "<Latest>" + base64_encode(id) + "</Latest>";
  list += "</BlockList>";
  Call call{"PUT", "commit the blocks of", container_ + "/" + blob,
            percent_encode(container_) + "/" + encode_blob_path(blob),
            {{"comp", "blocklist"}},
            {{"Content-Type", "application/xml"}, {"Content-MD5", md5_base64(list)}}};
  call.body = list;
  Reply reply = perform(call);
  if (reply.status != 201) fail(account_, call.operation, call.target, reply.status, reply.error_code, reply.body);
}

std::optional<std::int64_t> AzureRestClient::blob_length(const std::string& blob) {
  Call call{"HEAD", "read the properties of", container_ + "/" + blob,
            percent_encode(container_) + "/" + encode_blob_path(blob)};
  Reply reply = perform(call);
  if (reply.status == 404) return std::nullopt;
  if (reply.status != 200) fail(account_, call.operation, call.target, reply.status, reply.error_code, reply.body);
  curl_off_t length = -1;
  curl().easy_getinfo(handle_->curl_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) fail(account_, call.operation, call.target, reply.status, "", "the reply gives no length");
  return static_cast<std::int64_t>(length);
}

std::vector<std::string> AzureRestClient::list_blobs(const std::string& prefix) {
  std::vector<std::string> names;
  std::string marker;
  do {
    Call call{"GET", "list", container_, percent_encode(container_),
              {{"restype", "container"}, {"comp", "list"}, {"prefix", prefix}}};
    if (!marker.empty()) call.query.emplace_back("marker", marker);
    if (page_size_ > 0) call.query.emplace_back("maxresults", std::to_string(page_size_));
    Reply reply = perform(call);
    if (reply.status != 200) fail(account_, call.operation, call.target, reply.status, reply.error_code, reply.body);
    pugi::xml_document document;
    if (!document.load_buffer(reply.body.data(), reply.body.size())) {
      fail(account_, call.operation, call.target, reply.status, "", "the listing is not XML");
    }
    const pugi::xml_node results = document.child("EnumerationResults");
    for (const pugi::xml_node blob : results.child("Blobs").children("Blob")) {
      names.emplace_back(blob.child_value("Name"));
    }
    std::string next = results.child_value("NextMarker");
    if (!next.empty() && next == marker) {
      fail(account_, call.operation, call.target, reply.status, "", "the listing repeats its continuation marker");
    }
    marker = std::move(next);
  } while (!marker.empty());
  return names;
}

void AzureRestClient::delete_blob(const std::string& blob) {
  Call call{"DELETE", "delete", container_ + "/" + blob, percent_encode(container_) + "/" + encode_blob_path(blob)};
  Reply reply = perform(call);
  if (reply.status != 202) fail(account_, call.operation, call.target, reply.status, reply.error_code, reply.body);
}

void AzureRestClient::download_blob(const std::string& blob, const std::string& local_path) {
  write_new_file(local_path, [&](int fd) {
    Call call{"GET", "download", container_ + "/" + blob, percent_encode(container_) + "/" + encode_blob_path(blob)};
    call.download_fd = fd;
    Reply reply = perform(call);
    if (reply.status != 200) fail(account_, call.operation, call.target, reply.status, reply.error_code, reply.body);
    curl_off_t length = -1;
    curl().easy_getinfo(handle_->curl_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && length != reply.written) {
      throw Error(app_output("AZURE_OPERATION_FAILED", account_, call.operation, call.target,
                             "received " + std::to_string(reply.written) + " of " + std::to_string(length) + " bytes"));
    }
  });
}

}  // namespace dorvex
