// The adapters of the S3 kinds: AmazonDestination (Amazon S3), AmazonCompatibleDestination (any
// store that speaks the S3 API at an endpoint of its own) and BackblazeDestination (Backblaze B2
// through its S3 endpoint, asked from Backblaze at every connect). All three keep their backups
// as objects of one bucket, on an S3Client (destinations/s3/s3_client.h) made by connect().
//
// Keys: the key prefix of the destination path (s3_key_prefix: "" or "a/b/") followed by the
// name; the existence test, the size query and the deletion use the name without leading and
// trailing slashes, the upload and the download the name as it is (a safe object name,
// destinations/object_names.h). Uploads go in one PUT up to 25 MiB and in 25 MiB parts above,
// up to 10 parts at a time where the kind allows parallel parts (Amazon always, S3-compatible
// when ConcurrentUpload is set, Backblaze never).
//
// Listing returns the keys of the whole bucket (list-objects v2, 128 keys a page), sorted; on
// Amazon S3 a listing that has run 120 seconds fails with TIMEOUT. The existence test lists the
// bucket; on Amazon S3 it asks HEAD first and lists only when HEAD fails. Nothing to close and no
// out id. Errors of the store propagate; delete_file of a missing object throws
// DestinationFileDoesNotExist without sending a delete.
#pragma once

#include <memory>
#include <string>

#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"
#include "destinations/s3/s3_client.h"
#include "util/clock.h"

namespace dorvex {

class S3Destination : public DestinationAdapter {
 public:
  void connect() override;
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  void close_connection() override {}
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;

  const std::string& key_prefix() const { return prefix_; }
  // The transfer settings of this kind's uploads (tests shrink the parts).
  S3TransferSettings& transfer() { return transfer_; }

 protected:
  struct Kind {
    std::string class_name;  // for the log: "AmazonDestination"
    bool head_before_listing = false;
    bool listing_time_limit = false;
  };
  S3Destination(Kind kind, S3Credentials credentials, std::string bucket, const std::string& destination_path,
                bool parallel_parts, Clock& clock);
  // The endpoint and region of a new client (Backblaze asks its API here).
  virtual S3ClientSettings client_settings() = 0;
  const S3Credentials& credentials() const { return credentials_; }
  const std::string& bucket() const { return bucket_; }

 private:
  S3Client& client();
  std::string site(const char* operation) const { return kind_.class_name + "." + operation; }

  Kind kind_;
  S3Credentials credentials_;
  std::string bucket_;
  std::string prefix_;
  S3TransferSettings transfer_;
  Clock& clock_;
  std::unique_ptr<S3Client> client_;
};

class AmazonDestination final : public S3Destination {
 public:
  explicit AmazonDestination(const DestinationSettings& settings, Clock& clock = system_clock_instance());

 private:
  S3ClientSettings client_settings() override;
};

class AmazonCompatibleDestination : public S3Destination {
 public:
  explicit AmazonCompatibleDestination(const DestinationSettings& settings, Clock& clock = system_clock_instance());

 protected:
  AmazonCompatibleDestination(Kind kind, S3Credentials credentials, std::string bucket,
                              const std::string& destination_path, bool parallel_parts, Clock& clock)
      : S3Destination(std::move(kind), std::move(credentials), std::move(bucket), destination_path, parallel_parts,
                      clock) {}
  S3ClientSettings client_settings() override;
  std::string end_point_;
  std::string region_;
};

class BackblazeDestination final : public AmazonCompatibleDestination {
 public:
  explicit BackblazeDestination(const DestinationSettings& settings, Clock& clock = system_clock_instance());

 private:
  S3ClientSettings client_settings() override;
};

}  // namespace dorvex
