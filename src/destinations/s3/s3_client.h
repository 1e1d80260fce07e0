// S3Client: the object operations the S3 destinations need, on one bucket of one store, over
// libcurl (destinations/s3/s3_exchange.h), every request signed with SigV4.
//
// Uploads: a file of at most multipart_threshold bytes goes in one PUT with a Content-MD5; a
// larger one as a multipart upload (destinations/s3/s3_multipart.h). Downloads stream into a new
// file (mode 0600, O_CREAT|O_EXCL|O_NOFOLLOW) that is removed again when the download fails.
// Listings use list-objects version 2 and return one page with its continuation token.
//
// A bucket that lives in another region than the one signed for (Amazon answers 301 or 400 and
// names the bucket's region) is asked again once, signed for that region and, on Amazon's hosts,
// at that region's endpoint; later requests keep the new region.
//
// Errors as S3Exchange::finish; a listing reply that is not a list-objects document is Error
// (S3_BAD_REPLY). Not thread-safe; one client per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "destinations/s3/s3_addressing.h"
#include "destinations/s3/s3_exchange.h"
#include "destinations/s3/sigv4.h"

namespace dorvex {

inline constexpr std::int64_t S3_PART_BYTES = 25LL * 1024 * 1024;

struct S3ClientSettings {
  S3Endpoint endpoint;
  std::string region;  // "" : s3_signing_region decides
  S3Credentials credentials;
  std::string bucket;
};

struct S3TransferSettings {
  std::int64_t multipart_threshold = S3_PART_BYTES;  // larger files go in parts
  std::int64_t part_bytes = S3_PART_BYTES;
  int parts_in_flight = 10;  // 1: one part after the other
  int part_attempts = 3;     // tries of one part before the upload is aborted
};

struct S3ListPage {
  std::vector<std::string> keys;
  bool truncated = false;
  std::string next_continuation_token;
};

struct S3PendingUpload {
  std::string key;
  std::string upload_id;
};

class S3Client {
 public:
  // Throws Error for an empty bucket name.
  explicit S3Client(S3ClientSettings settings);

  void put_object(const std::string& key, const std::string& local_path,
                  const S3TransferSettings& transfer = S3TransferSettings{});
  // Content-Length of the object (HEAD); S3StatusError 404 when it is missing.
  std::int64_t object_size(const std::string& key);
  // One page of at most max_keys keys of the whole bucket, after token when given.
  S3ListPage list_objects_v2(const std::optional<std::string>& continuation_token, int max_keys);
  void delete_object(const std::string& key);
  // Writes the object to local_path, which must not exist yet.
  void download_object(const std::string& key, const std::string& local_path);
  // Multipart uploads begun and neither completed nor aborted (ListMultipartUploads).
  std::vector<S3PendingUpload> list_multipart_uploads();
  void abort_multipart_upload(const std::string& key, const std::string& upload_id);

  // Sends a request on the bucket (key "" for the bucket itself); the reply of a 2xx status.
  S3Reply send(S3Request request, const std::string& key);
  // The exchange for a request on key, signed and ready to run (for transfers side by side).
  std::unique_ptr<S3Exchange> prepare(S3Request request, const std::string& key) const;

  const S3ClientSettings& settings() const { return settings_; }
  const std::string& signing_region() const { return signing_region_; }

 private:
  S3ClientSettings settings_;
  std::string signing_region_;
};

// The keys, truncation flag and continuation token of a list-objects v2 reply; Error
// (S3_BAD_REPLY) when the text is not such a document.
S3ListPage parse_list_objects_v2(const std::string& body);

}  // namespace dorvex
