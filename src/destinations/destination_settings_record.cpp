#include "destinations/destination_settings_record.h"

#include <nlohmann/json.hpp>

namespace dorvex {

namespace {

using nlohmann::json;

void add_job_destination_keys(const JobDestinationSettings& job, json& out) {
  out["DestinationPath"] = job.destination_path;
  out["IsExtreme"] = job.is_extreme;
  if (job.keep_months) out["KeepMonths"] = *job.keep_months;
  if (job.keep_days) out["KeepDays"] = *job.keep_days;
  if (job.inc_keep_months) out["IncKeepMonths"] = *job.inc_keep_months;
  if (job.inc_keep_days) out["IncKeepDays"] = *job.inc_keep_days;
  if (job.verify_file) out["VerifyFile"] = *job.verify_file;
  if (job.send_backup_types) out["SendBackupTypes"] = *job.send_backup_types;
}

struct KindKeys {
  json& out;

  void operator()(const std::monostate&) const {}
  void operator()(const FolderDestinationSettings& folder) const { out["DestinationPath"] = folder.path; }
  void operator()(const FtpDestinationSettings& ftp) const {
    out["DestinationHost"] = ftp.destination_host;
    out["DestinationFtpProtocol"] = ftp.destination_ftp_protocol;
    out["DestinationPort"] = ftp.destination_port;
    out["SslMode"] = ftp.ssl_mode ? json(*ftp.ssl_mode) : json();
    out["VerifyServerFingerprint"] = ftp.verify_server_fingerprint;
    out["ServerFingerprint"] = ftp.server_fingerprint;
    out["DestinationUser"] = ftp.destination_user;
    out["DestinationPassword"] = ftp.destination_password;
    out["SFtpAuthenticationMethod"] = ftp.s_ftp_authentication_method;
    out["SshPrivateKey"] = ftp.ssh_private_key;
  }
  void operator()(const AmazonDestinationSettings& s3) const {
    out["AccessKey"] = s3.access_key;
    out["SecretKey"] = s3.secret_key;
    out["UseSsl"] = s3.use_ssl;
    out["BucketName"] = s3.bucket_name;
  }
  void operator()(const AmazonCompatibleDestinationSettings& s3) const {
    out["AccessKey"] = s3.access_key;
    out["SecretKey"] = s3.secret_key;
    out["BucketName"] = s3.bucket_name;
    out["EndPoint"] = s3.end_point;
    out["PresetType"] = s3.preset_type;
    out["ConcurrentUpload"] = s3.concurrent_upload;
    out["AuthenticationRegion"] = s3.authentication_region;
  }
  void operator()(const BackblazeDestinationSettings& b2) const {
    out["AccessKey"] = b2.access_key;
    out["SecretKey"] = b2.secret_key;
    out["BucketName"] = b2.bucket_name;
    out["ConcurrentUpload"] = b2.concurrent_upload;
  }
  void operator()(const AzureDestinationSettings& azure) const {
    out["ContainerName"] = azure.container_name;
    out["AccountName"] = azure.account_name;
    out["AccountKey"] = azure.account_key;
  }
  void operator()(const TokenDestinationSettings& token) const {
    if (token.access_token) out["AccessToken"] = *token.access_token;
  }
};

}  // namespace

json destination_settings_record(const DestinationSettings& settings, const json& record) {
  json out = record.is_object() ? record : json::object();
  if (settings.job_destination) add_job_destination_keys(*settings.job_destination, out);
  std::visit(KindKeys{out}, settings.kind_settings);
  return out;
}

}  // namespace dorvex
