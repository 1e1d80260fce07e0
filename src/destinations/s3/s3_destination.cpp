/*
 * Turns the operations of a backup destination into calls on one S3Client, which is built on first
 * use and kept. The constructors only store settings and derive the key prefix; the first
 * operation goes through client() to connect(), which asks the kind's virtual client_settings()
 * for endpoint and region. Deletion relies on the existence test, and the existence test on the
 * listing, so the order and form of the listed keys matter to all three. The kinds differ in their
 * flags, their settings type and their client_settings().
 */
#include "destinations/s3/s3_destination.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "destinations/object_names.h"
#include "destinations/s3/backblaze_endpoint.h"
#include "destinations/local_transfer.h"
#include "log/log.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;
// A bucket of 300 keys is read in three requests when the pages come back full: 128, 128 and 44
// keys.
constexpr int kListingPageKeys = 128;
constexpr auto kListingTimeLimit = std::chrono::seconds(120);

// The settings hold one alternative per kind. Asking for another kind than the one stored throws
// here, and as the constructors call this while building their base arguments, no half-made
// destination is left behind.
template <typename Settings>
const Settings& kind_settings(const DestinationSettings& settings) {
  const auto* found = std::get_if<Settings>(&settings.kind_settings);
  if (found == nullptr) throw Error(app_output("NO_APPROPRIATE_DESTINATION", settings.destination_type));
  return *found;
}

}  // namespace

// No client is made here: client_settings() is pure virtual at this stage, and the endpoint fields
// of derived classes are not filled until their own constructors run.
S3Destination::S3Destination(Kind kind, S3Credentials credentials, std::string bucket,
                             const std::string& destination_path, bool parallel_parts, Clock& clock)
    : kind_(std::move(kind)),
      credentials_(std::move(credentials)),
      bucket_(std::move(bucket)),
      prefix_(s3_key_prefix(destination_path)),
      clock_(clock) {
  // Reads the member, not the parameter, which the initializer list has already moved from.
  if (!credentials_.secret_key.empty()) register_secret(credentials_.secret_key);
  transfer_.parts_in_flight = parallel_parts ? 10 : 1;
}

// Operations reach the store through this call, so they work without a prior connect().
S3Client& S3Destination::client() {
  if (!client_) connect();
  return *client_;
}

void S3Destination::connect() {
  // The new client is complete before it is assigned. If client_settings() or the S3Client
  // constructor throws, an earlier client stays in place.
  log_call(kMethod, site("connect"), [&] { client_ = std::make_unique<S3Client>(client_settings()); });
}

OutId S3Destination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, site("send_backup_to_destination"),
      [&]() -> OutId {
        // The name is checked before client(), so a bad name fails without a connection being set
        // up. It serves both as the end of the key and as the file name in local_folder.
        check_object_name(name);
        client().put_object(prefix_ + name, folder_with_slash(local_folder) + name, transfer_);
        return std::nullopt;
      },
      local_folder, name);
}

std::int64_t S3Destination::get_uploaded_file_size(const std::string& name, const OutId&) {
  return log_call(
      kMethod, site("get_uploaded_file_size"), [&] { return client().object_size(prefix_ + s3_trimmed_name(name)); },
      name);
}

// Collects page after page into one list and returns full keys, prefix included, not bare names.
// Callers must compare them with prefix_ + name.
std::vector<std::string> S3Destination::get_file_names_placed_at_destination() {
  return log_call(kMethod, site("get_file_names_placed_at_destination"), [&] {
    const auto started = clock_.now();
    std::vector<std::string> keys;
    std::optional<std::string> token;
    while (true) {
      S3ListPage page = client().list_objects_v2(token, kListingPageKeys);
      keys.insert(keys.end(), std::make_move_iterator(page.keys.begin()), std::make_move_iterator(page.keys.end()));
      if (!page.truncated) break;
      // Checked only when another page is still to come, so a listing whose last page arrives late
      // is returned all the same. Exactly 120 seconds passes; anything longer throws.
      if (kind_.listing_time_limit && clock_.now() - started > kListingTimeLimit) {
        throw Error(std::string(app_output("TIMEOUT")));
      }
      token = page.next_continuation_token;
    }
    // is_file_exist() searches this list with binary_search, which gives wrong answers on unsorted
    // keys.
    std::sort(keys.begin(), keys.end());
    return keys;
  });
}

bool S3Destination::is_file_exist(const std::string& name, const OutId& out_id) {
  return log_call(
      kMethod, site("is_file_exist"),
      [&] {
        // With the prefix "a/b/" and the name "/x.zip/" the key is "a/b/x.zip", the form in which
        // the listing returns it.
        const std::string key = prefix_ + s3_trimmed_name(name);
        if (kind_.head_before_listing) {
          try {
            client().object_size(key);
            // A HEAD that returns a size proves the object exists, so the bucket need not be
            // listed.
            return true;
          } catch (const std::exception& error) {
            // Any failure of HEAD lands here, a plain "not found" included, so on this path a
            // missing object costs one HEAD and a full listing. The listing decides the answer,
            // and its own errors propagate.
            log_data(std::string("HEAD failed, the bucket is listed instead: ") + error.what());
          }
        }
        const std::vector<std::string> keys = get_file_names_placed_at_destination();
        return std::binary_search(keys.begin(), keys.end(), key);
      },
      name);
}

void S3Destination::delete_file(const std::string& name, const OutId& out_id) {
  log_call(
      kMethod, site("delete_file"),
      [&] {
        // The test and the deletion are two separate requests that build the same key from the
        // trimmed name.
        if (!is_file_exist(name, out_id)) throw DestinationFileDoesNotExist();
        client().delete_object(prefix_ + s3_trimmed_name(name));
      },
      name);
}

void S3Destination::download_file(const std::string& name, const std::string& local_folder, const OutId&) {
  log_call(
      kMethod, site("download_file"),
      [&] {
        check_object_name(name);
        client().download_object(prefix_ + name, folder_with_slash(local_folder) + name);
      },
      name, local_folder);
}

void S3Destination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, site("test_destination"),
      [&] {
        // Connects anew even when a client exists, so the test runs on freshly made client
        // settings instead of those of an earlier connect.
        connect();
        send_and_remove_test_file(*this, local_folder, test_file_name);
      },
      local_folder, test_file_name);
}

// The two flags in Kind turn on HEAD before listing and the listing time limit; the later true
// allows parallel parts.
AmazonDestination::AmazonDestination(const DestinationSettings& settings, Clock& clock)
    : S3Destination(Kind{"AmazonDestination", true, true},
                    {kind_settings<AmazonDestinationSettings>(settings).access_key,
                     kind_settings<AmazonDestinationSettings>(settings).secret_key},
                    kind_settings<AmazonDestinationSettings>(settings).bucket_name, settings.destination_path, true,
                    clock) {}

S3ClientSettings AmazonDestination::client_settings() {
  return S3ClientSettings{parse_s3_endpoint(amazon_s3_endpoint()), "", credentials(), bucket()};
}

AmazonCompatibleDestination::AmazonCompatibleDestination(const DestinationSettings& settings, Clock& clock)
    : S3Destination(Kind{"AmazonCompatibleDestination"},
                    {kind_settings<AmazonCompatibleDestinationSettings>(settings).access_key,
                     kind_settings<AmazonCompatibleDestinationSettings>(settings).secret_key},
                    kind_settings<AmazonCompatibleDestinationSettings>(settings).bucket_name,
                    settings.destination_path,
                    kind_settings<AmazonCompatibleDestinationSettings>(settings).concurrent_upload, clock) {
  // These fields belong to this class, so they can be set only after the base is built. The
  // protected constructor used by derived kinds leaves them empty.
  const auto& s3 = kind_settings<AmazonCompatibleDestinationSettings>(settings);
  end_point_ = s3.end_point;
  region_ = s3_compatible_region(s3.end_point, s3.authentication_region);
}

S3ClientSettings AmazonCompatibleDestination::client_settings() {
  return S3ClientSettings{parse_s3_endpoint(end_point_), region_, credentials(), bucket()};
}

BackblazeDestination::BackblazeDestination(const DestinationSettings& settings, Clock& clock)
    : AmazonCompatibleDestination(Kind{"BackblazeDestination"},
                                  {kind_settings<BackblazeDestinationSettings>(settings).access_key,
                                   kind_settings<BackblazeDestinationSettings>(settings).secret_key},
                                  kind_settings<BackblazeDestinationSettings>(settings).bucket_name,
                                  settings.destination_path, false, clock) {}

S3ClientSettings BackblazeDestination::client_settings() {
  // Both fields are overwritten before the base version reads them. The endpoint is asked for on
  // every call, so each connect() uses the current answer.
  end_point_ = get_s3_end_point(credentials().access_key, credentials().secret_key);
  region_ = "";
  return AmazonCompatibleDestination::client_settings();
}

}  // namespace dorvex
