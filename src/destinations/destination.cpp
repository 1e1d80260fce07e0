#include "destinations/destination.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "destinations/azure/azure_destination.h"
#include "destinations/destination_kinds.h"
#include "destinations/destination_settings_record.h"
#include "destinations/dropbox/dropbox_destination.h"
#include "destinations/folder_destination.h"
#include "destinations/ftp/ftp_kind.h"
#include "destinations/google/google_destination.h"
#include "destinations/onedrive/onedrive_destination.h"
#include "destinations/s3/s3_destination.h"
#include "log/log.h"
#include "store/local_db.h"
#include "store/row_json.h"
#include "util/retry.h"

namespace dorvex {

namespace {

constexpr int kTestAttempts = 4;
constexpr int kTestSecondsPerAttempt = 5 * 60;

[[noreturn]] void no_appropriate_destination(std::int64_t kind) {
  throw Error(app_output("NO_APPROPRIATE_DESTINATION", kind));
}

std::unique_ptr<DestinationAdapter> make_folder(const DestinationSettings& settings) {
  return std::make_unique<FolderDestination>(settings);
}

std::unique_ptr<DestinationAdapter> make_azure(const DestinationSettings& settings) {
  return std::make_unique<AzureDestination>(settings);
}

template <typename Adapter>
std::unique_ptr<DestinationAdapter> make(const DestinationSettings& settings) {
  return std::make_unique<Adapter>(settings);
}

}  // namespace

std::int64_t destination_type_of(const nlohmann::json& record) {
  if (auto kind = integer_or_decimal_text(record, "DestinationType")) return *kind;
  if (record.is_object() && record.contains("DestinationType")) {
    throw Error(app_output("DESTINATION_BAD_NUMBER", "DestinationType", json_text(record["DestinationType"])));
  }
  throw Error(app_output("DESTINATION_MISSING_ATTRIBUTE", "DestinationType"));
}

DestinationSettingsReader Destination::get_destination_handler_by_destination_type(std::int64_t kind) const {
  switch (static_cast<DestinationKind>(kind)) {
    case DestinationKind::FOLDER: return &get_folder_destination_settings;
    case DestinationKind::FTP: return &get_ftp_destination_settings;
    case DestinationKind::AMAZON: return &get_amazon_destination_settings;
    case DestinationKind::DROPBOX: return &get_dropbox_destination_settings;
    case DestinationKind::GOOGLE: return &get_google_destination_settings;
    case DestinationKind::ONEDRIVE: return &get_one_drive_destination_settings;
    case DestinationKind::BOX: return &get_box_destination_settings;
    case DestinationKind::AZURE: return &get_azure_destination_settings;
    case DestinationKind::ONEDRIVE_BUSINESS: return &get_one_drive_destination_settings;
    case DestinationKind::BACKBLAZE: return &get_backblaze_destination_settings;
    case DestinationKind::YANDEX: return &get_yandex_destination_settings;
    case DestinationKind::AMAZON_S3_COMP: return &get_amazon_compatible_destination_settings;
    case DestinationKind::UNKNOWN: break;
  }
  no_appropriate_destination(kind);
}

DestinationFactory Destination::get_destination_class(std::int64_t kind) const {
  using K = DestinationKind;
  switch (static_cast<K>(kind)) {
    case K::FOLDER: return &make_folder;
    case K::FTP: return &make_ftp_kind_destination;
    case K::AMAZON: return &make<AmazonDestination>;
    case K::DROPBOX: return &make<DropBoxDestination>;
    case K::GOOGLE: return &make<GoogleDestination>;
    case K::ONEDRIVE: return &make<OneDriveDestination>;
    case K::AZURE: return &make_azure;
    case K::ONEDRIVE_BUSINESS: return &make<OneDriveDestination>;
    case K::BACKBLAZE: return &make<BackblazeDestination>;
    case K::AMAZON_S3_COMP: return &make<AmazonCompatibleDestination>;
    case K::UNKNOWN:
    case K::BOX:
    case K::YANDEX: break;
  }
  no_appropriate_destination(kind);
}

DestinationSettings Destination::read_destination_settings(const nlohmann::json& record) const {
  // The settings hold credentials: they are built outside the logged body so that the exit line
  // does not print them.
  DestinationSettings settings;
  log_call(LogContract::Method, "Destination.get_destination_settings", [&] {
    if (!record.is_object()) throw Error(app_output("DESTINATION_MISSING_ATTRIBUTE", "DestinationType"));
    DestinationSettings out;
    out.destination_id = integer_value(record, "DestinationId").value_or(0);
    out.destination_name = text_value(record, "DestinationName").value_or("");
    out.destination_path = text_value(record, "DestinationPath").value_or("");
    if (auto configuration = text_value(record, "DestinationConfiguration")) {
      out.job_destination = get_destination_config_settings(*configuration);
      out.destination_path = out.job_destination->destination_path;
    }
    out.destination_type = destination_type_of(record);
    out.kind_settings = get_destination_handler_by_destination_type(out.destination_type)(record);
    // The folder kind's own folder wins over the job's.
    if (auto* folder = std::get_if<FolderDestinationSettings>(&out.kind_settings)) out.destination_path = folder->path;
    settings = std::move(out);
  });
  return settings;
}

nlohmann::json Destination::get_destination_settings(const nlohmann::json& record) const {
  return destination_settings_record(read_destination_settings(record), record);
}

std::unique_ptr<DestinationAdapter> Destination::get_destination_instance(const DestinationSettings& settings) const {
  return get_destination_class(settings.destination_type)(settings);
}

std::unique_ptr<DestinationAdapter> Destination::get_destination_instance(const nlohmann::json& record) const {
  return log_call(LogContract::Method, "Destination.get_destination_instance",
                  [&] { return get_destination_instance(read_destination_settings(record)); });
}

std::vector<std::unique_ptr<DestinationAdapter>> Destination::get_job_destination_instances(std::int64_t job_id,
                                                                                            LocalDB& db) const {
  std::vector<std::unique_ptr<DestinationAdapter>> adapters;
  for (const Row& row : db.get_job_destinations(job_id)) adapters.push_back(get_destination_instance(row_to_json(row)));
  return adapters;
}

std::vector<std::unique_ptr<DestinationAdapter>> Destination::get_job_destination_instances(std::int64_t job_id) const {
  LocalDB db;
  return get_job_destination_instances(job_id, db);
}

std::unique_ptr<DestinationAdapter> Destination::adapter_for_test(const nlohmann::json& params) const {
  auto info = params.is_object() ? params.find("DestinationInfo") : params.end();
  if (!params.is_object() || info == params.end() || !info->is_object()) {
    throw Error(app_output("MESSAGE_PARAMETER_MISSING", "DestinationInfo"));
  }
  nlohmann::json record = *info;
  // A holder that is not an object reads as absent.
  record["DestinationPath"] = text_value(params.value("Parameters", nlohmann::json()), "Path").value_or("");
  return get_destination_instance(record);
}

void Destination::test_destination(const nlohmann::json& params, const std::string& working_folder,
                                   const std::string& test_file_name) const {
  log_call(
      LogContract::Method, "Destination.test_destination",
      [&] {
        auto adapter = adapter_for_test(params);
        run_method_with_number_attempts_and_timeout([&] { adapter->test_destination(working_folder, test_file_name); },
                                                    kTestAttempts, kTestSecondsPerAttempt, 1, clock_);
      },
      working_folder, test_file_name);
}

std::string Destination::test_sftp_destination(const nlohmann::json& params) const {
  return log_call(LogContract::Method, "Destination.test_sftp_destination", [&] {
    auto adapter = adapter_for_test(params);
    return run_method_with_number_attempts_and_timeout([&] { return adapter->test_sftp_destination(); },
                                                       kTestAttempts, kTestSecondsPerAttempt, 1, clock_);
  });
}

}  // namespace dorvex
