#include "destinations/s3/s3_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <pugixml.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "destinations/s3/s3_multipart.h"
#include "destinations/s3/s3_part_digests.h"
#include "util/strings.h"
#include "destinations/local_transfer.h"
#include "util/xml.h"

namespace dorvex {

namespace {

[[noreturn]] void bad_reply(const std::string& what, const std::string& body) {
  throw Error(app_output("S3_BAD_REPLY", what, utf8_prefix(body, 120)));
}

bool amazon_endpoint(const S3Endpoint& endpoint) {
  const std::string host = to_lower_ascii(endpoint.host);
  return host.ends_with(".amazonaws.com");
}

}  // namespace

S3ListPage parse_list_objects_v2(const std::string& body) {
  pugi::xml_document document;
  if (!load_xml(document, body)) bad_reply("list the bucket", body);
  const pugi::xml_node result = document.child("ListBucketResult");
  if (!result) bad_reply("list the bucket", body);
  S3ListPage page;
  for (pugi::xml_node entry = result.child("Contents"); entry; entry = entry.next_sibling("Contents")) {
    auto key = xml_child_text(entry, "Key");
    if (!key) bad_reply("list the bucket", body);
    page.keys.push_back(*key);
  }
  page.truncated = xml_bool(xml_child_text(result, "IsTruncated"));
  page.next_continuation_token = xml_child_text(result, "NextContinuationToken").value_or("");
  // A truncated page without a token would make the caller ask for the same page forever.
  if (page.truncated && page.next_continuation_token.empty()) bad_reply("list the bucket", body);
  return page;
}

S3Client::S3Client(S3ClientSettings settings)
    : settings_(std::move(settings)), signing_region_(s3_signing_region(settings_.endpoint, settings_.region)) {
  if (settings_.bucket.empty()) throw Error(std::string(app_output("S3_NO_BUCKET")));
}

std::unique_ptr<S3Exchange> S3Client::prepare(S3Request request, const std::string& key) const {
  request.location = s3_location(settings_.endpoint, settings_.bucket, key);
  return std::make_unique<S3Exchange>(std::move(request), settings_.credentials, signing_region_);
}

S3Reply S3Client::send(S3Request request, const std::string& key) {
  try {
    return prepare(request, key)->perform();
  } catch (const S3StatusError& error) {
    const bool wrong_region = (error.status() == 301 || error.status() == 400) && !error.bucket_region().empty() &&
                              error.bucket_region() != signing_region_;
    if (!wrong_region) throw;
    signing_region_ = error.bucket_region();
    if (amazon_endpoint(settings_.endpoint)) settings_.endpoint.host = "s3." + signing_region_ + ".amazonaws.com";
    if (request.download_fd >= 0 && (::ftruncate(request.download_fd, 0) != 0 || ::lseek(request.download_fd, 0, SEEK_SET) != 0)) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "write", "the downloaded object", std::strerror(errno)));
    }
    return prepare(std::move(request), key)->perform();
  }
}

void S3Client::put_object(const std::string& key, const std::string& local_path, const S3TransferSettings& transfer) {
  UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", local_path, std::strerror(errno)));
  }
  if (!S_ISREG(info.st_mode)) {
    throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", local_path, "not a regular file"));
  }
  const std::int64_t size = info.st_size;
  if (size > transfer.multipart_threshold) {
    upload_in_parts(*this, key, file.get(), size, transfer);
    return;
  }
  S3Request request = make_s3_request("upload", "PUT");
  request.headers = {{"Content-MD5", content_md5(file.get(), 0, size)}};
  request.file_body = S3FileRange{file.get(), 0, size};
  send(std::move(request), key);
}

std::int64_t S3Client::object_size(const std::string& key) {
  S3Reply reply = send(make_s3_request("get the size of", "HEAD"), key);
  if (!reply.content_length) {
    throw Error(app_output("S3_BAD_REPLY", "get the size of " + key, "the reply has no Content-Length"));
  }
  return *reply.content_length;
}

S3ListPage S3Client::list_objects_v2(const std::optional<std::string>& continuation_token, int max_keys) {
  S3Request request = make_s3_request("list", "GET");
  request.query = {{"list-type", "2"}, {"max-keys", std::to_string(max_keys)}};
  if (continuation_token) request.query.emplace_back("continuation-token", *continuation_token);
  return parse_list_objects_v2(send(std::move(request), "").body);
}

void S3Client::delete_object(const std::string& key) { send(make_s3_request("delete", "DELETE"), key); }

void S3Client::download_object(const std::string& key, const std::string& local_path) {
  write_new_file(local_path, [&](int fd) {
    S3Request request = make_s3_request("download", "GET");
    request.download_fd = fd;
    send(std::move(request), key);
  });
}

std::vector<S3PendingUpload> S3Client::list_multipart_uploads() {
  S3Request request = make_s3_request("list the multipart uploads of", "GET");
  request.query = {{"uploads", ""}};
  const std::string body = send(std::move(request), "").body;
  pugi::xml_document document;
  if (!load_xml(document, body) || !document.child("ListMultipartUploadsResult")) {
    bad_reply("list the multipart uploads", body);
  }
  std::vector<S3PendingUpload> uploads;
  for (pugi::xml_node upload : document.child("ListMultipartUploadsResult").children("Upload")) {
    uploads.push_back({xml_child_text(upload, "Key").value_or(""), xml_child_text(upload, "UploadId").value_or("")});
  }
  return uploads;
}

void S3Client::abort_multipart_upload(const std::string& key, const std::string& upload_id) {
  S3Request request = make_s3_request("abort the multipart upload of", "DELETE");
  request.query = {{"uploadId", upload_id}};
  send(std::move(request), key);
}

}  // namespace dorvex
