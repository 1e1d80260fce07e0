#include "destinations/google/google_destination.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "destinations/file_pieces.h"
#include "destinations/google/google_drive_rest_client.h"
#include "destinations/local_transfer.h"
#include "destinations/object_names.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "util/deadline.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

const DestinationSettings& token_kind(const DestinationSettings& settings) {
  if (!std::holds_alternative<TokenDestinationSettings>(settings.kind_settings)) {
    throw Error(app_output("NO_APPROPRIATE_DESTINATION", settings.destination_type));
  }
  return settings;
}

std::string trim_slashes(const std::string& name) {
  const std::size_t first = name.find_first_not_of('/');
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of('/') - first + 1);
}

std::string not_trashed_in(const std::string& parent_id) {
  return drive_query_literal(parent_id) + " in parents and trashed = false";
}

}  // namespace

GoogleDestination::GoogleDestination(const DestinationSettings& settings, GoogleDriveClientFactory make_client,
                                     RemoteServerRequest* service)
    : token_(make_adapter_token(token_kind(settings), service ? *service : remoute_server_request_instanse())),
      folder_(parse_drive_folder(settings.destination_path)),
      make_client_(std::move(make_client)) {
  if (!make_client_) {
    make_client_ = [](Token& token) { return std::make_unique<GoogleDriveRestClient>(token); };
  }
}

GoogleDriveClient& GoogleDestination::client() {
  if (!client_) client_ = make_client_(token_);
  return *client_;
}

void GoogleDestination::connect() {
  log_call(kMethod, "GoogleDestination.connect", [&] {
    static_cast<void>(token_.value());
    client();
  });
}

std::optional<std::string> GoogleDestination::find_child(const std::string& name, const std::string& parent_id,
                                                         bool folder) {
  std::string query = "name = " + drive_query_literal(name) + " and " + not_trashed_in(parent_id);
  if (folder) query += " and mimeType = " + drive_query_literal(DRIVE_FOLDER_MIME_TYPE);
  std::string page_token;
  do {
    DriveFilePage page = client().list_files(query, page_token);
    if (!page.files.empty()) return page.files.front().id;
    page_token = std::move(page.next_page_token);
  } while (!page_token.empty());
  return std::nullopt;
}

std::optional<std::string> GoogleDestination::folder_id() {
  if (!folder_.linked_id.empty()) return folder_.linked_id;
  std::string id = "root";
  for (const auto& name : folder_.names) {
    auto child = find_child(name, id, true);
    if (!child) return std::nullopt;
    id = std::move(*child);
  }
  return id;
}

std::string GoogleDestination::create_destination_folder() {
  if (!folder_.linked_id.empty()) return folder_.linked_id;
  std::string id = "root";
  for (const auto& name : folder_.names) {
    auto child = find_child(name, id, true);
    id = child ? std::move(*child) : client().create_folder(name, id);
  }
  return id;
}

std::optional<std::string> GoogleDestination::file_id_of(const std::string& name, const OutId& out_id) {
  if (out_id && !out_id->empty()) return out_id;
  auto folder = folder_id();
  if (!folder) return std::nullopt;
  return find_child(trim_slashes(name), *folder, false);
}

std::string GoogleDestination::upload(const std::string& path, const std::string& name, const std::string& parent_id) {
  std::int64_t total = 0;
  UniqueFd file = open_file_to_send(path, total);

  GoogleDriveClient& drive = client();
  std::string session = drive.start_upload(name, parent_id, total);
  bool started_over = false;
  std::vector<char> piece(piece_bytes_);
  std::int64_t offset = 0;
  int failures = 0;
  DriveUploadState state;
  while (!state.file) {
    check_deadline();
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(piece.size(), total - offset));
    if (read_file_piece(file.get(), piece.data(), wanted, offset, path) != wanted) {
      throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", path, "the file changed while it was sent"));
    }
    try {
      state = drive.put_piece(session, offset, std::string_view(piece.data(), wanted), total);
      if (!state.file && state.received <= offset) {
        throw Error(app_output("GOOGLE_DRIVE_OPERATION_FAILED", "upload", name, "the drive took none of a piece"));
      }
      failures = 0;
    } catch (const TimeoutError&) {
      throw;
    } catch (const Error& error) {
      const auto* refusal = dynamic_cast<const HttpStatusError*>(&error);
      const int status = refusal ? refusal->status() : 0;
      if (status == 401 || status == 403) throw;
      if (status == 404 && !started_over) {
        // The drive forgot the session (it expired): the whole file again, in a new one.
        log_error(error, "The upload session of " + name + " ended at the drive; the upload starts over");
        started_over = true;
        session = drive.start_upload(name, parent_id, total);
        offset = 0;
        continue;
      }
      if (status == 404 || ++failures >= GOOGLE_DRIVE_PIECE_TRIES) {
        throw Error(app_output("GOOGLE_DRIVE_UPLOAD_FAILED", name, error.what()));
      }
      log_error(error, "A piece of " + name + " was not stored; asking the drive where the upload stands");
      state = drive.query_upload(session, total);
    }
    if (!state.file) {
      if (state.received > total) {
        throw Error(app_output("GOOGLE_DRIVE_OPERATION_FAILED", "upload", name, "the drive holds more than the file"));
      }
      offset = state.received;
    }
  }
  if (state.file->size != total) {
    try {
      drive.delete_file(state.file->id);
    } catch (const Error& e) {
      log_error(e, "The short upload could not be deleted");
    }
    throw Error(app_output("GOOGLE_DRIVE_SIZE_MISMATCH", name, state.file->size, total));
  }
  return state.file->id;
}

OutId GoogleDestination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, "GoogleDestination.send_backup_to_destination",
      [&]() -> OutId {
        check_object_name(name);
        return upload(folder_with_slash(local_folder) + name, name, create_destination_folder());
      },
      local_folder, name);
}

std::int64_t GoogleDestination::get_uploaded_file_size(const std::string& name, const OutId& out_id) {
  return log_call(
      kMethod, "GoogleDestination.get_uploaded_file_size",
      [&]() -> std::int64_t {
        auto id = file_id_of(name, out_id);
        if (!id) return 0;
        auto file = client().get_file(*id);
        if (!file) throw DestinationFileDoesNotExist();
        return file->size;
      },
      name);
}

std::vector<std::string> GoogleDestination::get_file_names_placed_at_destination() {
  return log_call(kMethod, "GoogleDestination.get_file_names_placed_at_destination", [&] {
    std::vector<std::string> names;
    auto folder = folder_id();
    if (!folder) return names;
    std::string page_token;
    do {
      // The folder is looked up once: its id does not change between pages.
      DriveFilePage page = client().list_files(not_trashed_in(*folder), page_token);
      for (auto& file : page.files) names.push_back(std::move(file.name));
      page_token = std::move(page.next_page_token);
    } while (!page_token.empty());
    std::sort(names.begin(), names.end());
    return names;
  });
}

bool GoogleDestination::is_file_exist(const std::string& name, const OutId& out_id) {
  return log_call(
      kMethod, "GoogleDestination.is_file_exist",
      [&] {
        auto id = file_id_of(name, out_id);
        return id && client().get_file(*id).has_value();
      },
      name);
}

void GoogleDestination::delete_file(const std::string& name, const OutId& out_id) {
  log_call(
      kMethod, "GoogleDestination.delete_file",
      [&] {
        connect();
        auto id = file_id_of(name, out_id);
        if (!id || !client().get_file(*id)) throw DestinationFileDoesNotExist();
        client().delete_file(*id);
      },
      name);
}

void GoogleDestination::download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) {
  log_call(
      kMethod, "GoogleDestination.download_file",
      [&] {
        check_object_name(name);
        connect();
        auto id = file_id_of(name, out_id);
        if (!id) throw DestinationFileDoesNotExist();
        client().download_file(*id, folder_with_slash(local_folder) + name);
      },
      name, local_folder);
}

void GoogleDestination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, "GoogleDestination.test_destination",
      [&] {
        connect();
        OutId id = send_backup_to_destination(local_folder, test_file_name);
        try {
          delete_file(test_file_name, id);
        } catch (const DestinationFileDoesNotExist&) {
        }
      },
      local_folder, test_file_name);
}

}  // namespace dorvex
