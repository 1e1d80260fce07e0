#include "destinations/azure/azure_destination.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/units_and_limits.h"
#include "core/unique_fd.h"
#include "destinations/file_pieces.h"
#include "destinations/folder_destination.h"
#include "destinations/object_names.h"
#include "destinations/local_transfer.h"
#include "log/log.h"
#include "util/deadline.h"
#include "util/random_source.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

const AzureDestinationSettings& azure_settings(const DestinationSettings& settings) {
  const auto* azure = std::get_if<AzureDestinationSettings>(&settings.kind_settings);
  if (azure == nullptr) throw Error(app_output("NO_APPROPRIATE_DESTINATION", settings.destination_type));
  return *azure;
}

std::string trim_slashes(const std::string& name) {
  const std::size_t first = name.find_first_not_of('/');
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of('/') - first + 1);
}

}  // namespace

std::string new_azure_block_id() {
  RandomSource& random = system_random_source();
  std::string id(32, 'a');
  for (char& c : id) c = static_cast<char>('a' + random.between(0, 25));
  return id;
}

AzureDestination::AzureDestination(const DestinationSettings& settings, AzureClientFactory make_client)
    : make_client_(std::move(make_client)) {
  const AzureDestinationSettings& azure = azure_settings(settings);
  account_ = {azure.account_name, azure.account_key, azure.container_name};
  prefix_ = FolderDestination::normalise_folder(settings.destination_path);
  if (!prefix_.empty()) prefix_.erase(0, 1);
  if (!make_client_) {
    make_client_ = [](const AzureAccount& account) { return std::make_unique<AzureRestClient>(account); };
  }
}

AzureBlobClient& AzureDestination::client() {
  if (!client_) client_ = make_client_(account_);
  return *client_;
}

std::string AzureDestination::blob_name(const std::string& name) const {
  check_object_name(name);
  return prefix_ + name;
}

void AzureDestination::connect() {
  log_call(kMethod, "AzureDestination.connect", [&] {
    client_ = make_client_(account_);
    client_->create_container();
  });
}

void AzureDestination::upload_blocks(const std::string& path, const std::string& blob) {
  std::int64_t file_size = 0;
  UniqueFd file = open_file_to_send(path, file_size);

  AzureBlobClient& blobs = client();
  std::vector<char> block(AZURE_BLOCK_BYTES);
  std::vector<std::string> block_ids;
  std::int64_t total = 0;
  for (std::size_t size = read_file_piece(file.get(), block.data(), block.size(), 0, path); size > 0;
       size = read_file_piece(file.get(), block.data(), block.size(), total, path)) {
    std::string last_error;
    int failed_tries = 0;
    while (true) {
      std::string id = new_azure_block_id();
      try {
        DeadlineScope time_out{std::chrono::seconds(TIMEOUT)};
        blobs.put_block(blob, id, std::string_view(block.data(), size));
        block_ids.push_back(std::move(id));
        break;
      } catch (const Error& e) {
        // The whole operation's own time is up: no further try can help.
        check_deadline();
        last_error = e.what();
        log_error(e, "A block of " + blob + " was not stored");
        if (++failed_tries == AZURE_BLOCK_TRIES) throw Error(app_output("AZURE_UPLOAD_FAILED", last_error));
      }
    }
    total += static_cast<std::int64_t>(size);
  }
  if (total != file_size) {
    throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", path, "the file changed while it was sent"));
  }
  blobs.put_block_list(blob, block_ids);
  const std::int64_t stored = blobs.blob_length(blob).value_or(-1);
  if (stored != total) {
    try {
      blobs.delete_blob(blob);
    } catch (const Error& e) {
      log_error(e, "The short blob could not be deleted");
    }
    throw Error(app_output("AZURE_OPERATION_FAILED", account_.account_name, "store", account_.container_name + "/" + blob,
                           "the stored blob has " + std::to_string(stored) + " bytes, the file " +
                               std::to_string(total)));
  }
}

OutId AzureDestination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, "AzureDestination.send_backup_to_destination",
      [&]() -> OutId {
        upload_blocks(folder_with_slash(local_folder) + name, blob_name(name));
        return std::nullopt;
      },
      local_folder, name);
}

std::int64_t AzureDestination::get_uploaded_file_size(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "AzureDestination.get_uploaded_file_size",
      [&] { return client().blob_length(blob_name(trim_slashes(name))).value_or(0); }, name);
}

void AzureDestination::close_connection() {}

std::vector<std::string> AzureDestination::get_file_names_placed_at_destination() {
  return log_call(kMethod, "AzureDestination.get_file_names_placed_at_destination", [&] {
    std::vector<std::string> names = client().list_blobs(prefix_);
    for (auto& name : names) name.erase(0, prefix_.size());
    std::sort(names.begin(), names.end());
    return names;
  });
}

bool AzureDestination::is_file_exist(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "AzureDestination.is_file_exist", [&] { return client().blob_length(blob_name(name)).has_value(); },
      name);
}

void AzureDestination::delete_file(const std::string& name, const OutId& out_id) {
  log_call(
      kMethod, "AzureDestination.delete_file",
      [&] {
        if (!is_file_exist(name, out_id)) throw DestinationFileDoesNotExist();
        client().delete_blob(blob_name(name));
      },
      name);
}

void AzureDestination::download_file(const std::string& name, const std::string& local_folder, const OutId&) {
  log_call(
      kMethod, "AzureDestination.download_file",
      [&] { client().download_blob(blob_name(name), folder_with_slash(local_folder) + name); }, name, local_folder);
}

void AzureDestination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, "AzureDestination.test_destination",
      [&] {
        connect();
        send_and_remove_test_file(*this, local_folder, test_file_name);
      },
      local_folder, test_file_name);
}

}  // namespace dorvex
