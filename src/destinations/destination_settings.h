// DestinationSettings: one destination as its adapter and the engine see it, read once from the
// destination's record by read_destination_settings (destinations/destination.h) and handed to
// the kind's adapter. It has a generic part that every kind has (kind, id, name, the folder at
// the destination, the job's own settings for it) and the kind's part: the values of the kind's
// settings document and access info document, credentials included (registered as secrets when
// read, so logs mask them). A new adapter adds its kind's part to DestinationKindSettings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dorvex {

// The job destination document: the job's own settings for one of its destinations.
struct JobDestinationSettings {
  std::string destination_path;  // the Path attribute, "" when absent
  int is_extreme = 0;            // 1 for an "Emergency" destination, used only when the others fail
  // Retention of full backups and of incremental and log backups; absent without their element.
  std::optional<std::int64_t> keep_months;
  std::optional<std::int64_t> keep_days;
  std::optional<std::int64_t> inc_keep_months;
  std::optional<std::int64_t> inc_keep_days;
  std::optional<bool> verify_file;                         // absent without its element
  std::optional<std::vector<std::int64_t>> send_backup_types;  // absent without its element
};

// A folder of this server's file system (possibly a mounted share).
struct FolderDestinationSettings {
  std::string path;  // as the administrator configured it
};

// FTP, FTPS and SFTP.
struct FtpDestinationSettings {
  std::string destination_host;
  std::string destination_ftp_protocol;  // lower case: "ftp" when absent
  std::int64_t destination_port = 21;
  std::optional<std::string> ssl_mode;
  bool verify_server_fingerprint = false;
  std::string server_fingerprint;  // lower-case hex
  std::string destination_user;
  std::string destination_password;
  std::string s_ftp_authentication_method;  // "Password" when absent
  std::string ssh_private_key;
};

struct AmazonDestinationSettings {
  std::string access_key;
  std::string secret_key;
  bool use_ssl = false;
  std::string bucket_name;
};

struct AmazonCompatibleDestinationSettings {
  std::string access_key;
  std::string secret_key;
  std::string bucket_name;
  std::string end_point;
  std::string preset_type;
  bool concurrent_upload = false;
  std::string authentication_region;
};

// Backblaze B2: the account id and application key in the S3 keys' places.
struct BackblazeDestinationSettings {
  std::string access_key;
  std::string secret_key;
  std::string bucket_name;
  bool concurrent_upload = false;
};

struct AzureDestinationSettings {
  std::string container_name;
  std::string account_name;
  std::string account_key;
};

// Dropbox, Google Drive, One Drive and One Drive for Business: the access token of the access
// info document, when it has one.
struct TokenDestinationSettings {
  std::optional<std::string> access_token;
};

// The kind's own part; monostate for the kinds that read nothing (Box, Yandex Disk).
using DestinationKindSettings =
    std::variant<std::monostate, FolderDestinationSettings, FtpDestinationSettings, AmazonDestinationSettings,
                 AmazonCompatibleDestinationSettings, BackblazeDestinationSettings, AzureDestinationSettings,
                 TokenDestinationSettings>;

struct DestinationSettings {
  std::int64_t destination_type = 0;  // the kind's number (destinations/destination_kinds.h)
  std::int64_t destination_id = 0;    // 0 when the record has none (a destination test)
  std::string destination_name;
  // The folder at the destination: the folder kind's configured Path; for the other kinds the job
  // destination document's Path, else the record's own DestinationPath (a test's or a download's
  // folder), else "".
  std::string destination_path;
  // Present when the record has a job destination document.
  std::optional<JobDestinationSettings> job_destination;
  DestinationKindSettings kind_settings;
};

}  // namespace dorvex
