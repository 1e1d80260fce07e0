#include "destinations/onedrive/onedrive_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "destinations/folder_destination.h"
#include "destinations/local_transfer.h"
#include "destinations/object_names.h"
#include "destinations/onedrive/graph_rest_client.h"
#include "log/log.h"
#include "service/remote_server_request.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

const TokenDestinationSettings& token_settings(const DestinationSettings& settings) {
  const auto* part = std::get_if<TokenDestinationSettings>(&settings.kind_settings);
  if (part == nullptr) throw Error(app_output("NO_APPROPRIATE_DESTINATION", settings.destination_type));
  return *part;
}

std::string trim_slashes(const std::string& text) {
  const std::size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

[[noreturn]] void read_failed(const std::string& path, const std::string& reason) {
  throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", path, reason));
}

// An open regular file and its size.
struct LocalFile {
  UniqueFd fd;
  std::int64_t size = 0;
};

LocalFile open_local_file(const std::string& path) {
  LocalFile file{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))};
  struct stat info {};
  if (!file.fd.valid() || ::fstat(file.fd.get(), &info) != 0) read_failed(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) read_failed(path, std::strerror(EISDIR));
  file.size = static_cast<std::int64_t>(info.st_size);
  return file;
}

std::int64_t current_size(const LocalFile& file, const std::string& path) {
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0) read_failed(path, std::strerror(errno));
  return static_cast<std::int64_t>(info.st_size);
}

// Reads exactly size bytes at offset; fewer means the file shrank while it was sent.
void read_piece(int fd, char* data, std::size_t size, std::int64_t offset, const std::string& path) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::pread(fd, data + filled, size - filled, offset + static_cast<std::int64_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_failed(path, std::strerror(errno));
    if (got == 0) read_failed(path, "the file changed while it was sent");
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace

OneDriveDestination::OneDriveDestination(const DestinationSettings& settings, GraphClientFactory make_client)
    : make_client_(std::move(make_client)) {
  static_cast<void>(token_settings(settings));
  service_ = std::make_unique<RemoteServerRequest>();
  token_.emplace(make_adapter_token(settings, *service_));
  folder_ = trim_slashes(FolderDestination::normalise_folder(settings.destination_path));
  if (!make_client_) {
    make_client_ = [](Token& token) { return std::make_unique<GraphRestClient>(token); };
  }
}

OneDriveDestination::~OneDriveDestination() = default;

GraphDriveClient& OneDriveDestination::client() {
  if (!client_) client_ = make_client_(*token_);
  return *client_;
}

std::string OneDriveDestination::item_path(const std::string& name) const {
  check_object_name(name);
  return folder_.empty() ? name : folder_ + "/" + name;
}

std::string OneDriveDestination::get_folder_id() {
  if (folder_.empty()) return "root";
  std::string id = "root";
  std::string path;
  std::size_t start = 0;
  while (start <= folder_.size()) {
    const std::size_t end = std::min(folder_.find('/', start), folder_.size());
    const std::string level = folder_.substr(start, end - start);
    start = end + 1;
    path += (path.empty() ? "" : "/") + level;
    auto item = client().get_item(path);
    if (!item) {
      const GraphItem created = client().create_folder(id, level);
      if (created.name == level) {
        id = created.id;
        continue;
      }
      // Another folder of this name appeared meanwhile and Graph named ours differently: the
      // one at the path is the folder every later lookup finds, so it is the one used.
      log_data("The folder " + path + " appeared while it was created; using it, not \"" + created.name + "\"");
      try {
        client().delete_item(id, created.name);
      } catch (const Error& e) {
        log_error(e, "The extra folder could not be removed");
      }
      item = client().get_item(path);
      if (!item) throw Error(app_output("FAILED_GET_ONE_DRIVE_ITEM", "/" + path));
    }
    if (!item->folder) {
      throw Error(app_output("ONEDRIVE_OPERATION_FAILED", "use the folder", "/" + path, "it is a file"));
    }
    id = item->id;
  }
  return id;
}

void OneDriveDestination::connect() {}

void OneDriveDestination::close_connection() {}

GraphItem OneDriveDestination::upload_in_session(int fd, std::int64_t size, const std::string& folder_id,
                                                 const std::string& name, const std::string& path) {
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(ONEDRIVE_PIECE_BYTES, size)));
  for (int session = 1;; ++session) {
    const std::string upload_url = client().create_upload_session(folder_id, name, size);
    auto cancel = [&] {
      try {
        client().cancel_upload_session(upload_url);
      } catch (const Error& e) {
        log_error(e, "The upload session of " + path + " could not be cancelled");
      }
    };
    try {
      std::optional<GraphItem> stored;
      for (std::int64_t first = 0; first < size;) {
        // Memory holds this one piece; the token is read by each Graph call, not by pieces.
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(piece.size(), size - first));
        read_piece(fd, piece.data(), length, first, path);
        stored = client().upload_piece(upload_url, std::string_view(piece.data(), length), first, size);
        first += static_cast<std::int64_t>(length);
        if (stored && first < size) {
          throw Error(app_output("ONEDRIVE_OPERATION_FAILED", "upload", path, "the session ended before the last byte"));
        }
      }
      if (!stored) {
        throw Error(app_output("ONEDRIVE_OPERATION_FAILED", "upload", path, "the session gave no stored item"));
      }
      return *stored;
    } catch (const HttpStatusError& e) {
      // 404: the session expired or was lost at the provider; its bytes are gone with it.
      if (e.status() == 404 && session < ONEDRIVE_SESSION_TRIES) {
        log_error(e, "The upload session of " + path + " ended at the provider; beginning again");
        continue;
      }
      cancel();
      throw;
    } catch (...) {
      cancel();
      throw;
    }
  }
}

void OneDriveDestination::check_stored_size(const GraphItem& item, std::int64_t size, const std::string& folder_id,
                                            const std::string& name) {
  if (item.size == size) return;
  try {
    client().delete_item(folder_id, name);
  } catch (const Error& e) {
    log_error(e, "The short item could not be deleted");
  }
  throw Error(app_output("ONEDRIVE_SIZE_MISMATCH", item_path(name), item.size, size));
}

OutId OneDriveDestination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, "OneDriveDestination.send_backup_to_destination",
      [&]() -> OutId {
        const std::string path = item_path(name);
        const std::string local_path = folder_with_slash(local_folder) + name;
        LocalFile file = open_local_file(local_path);
        const std::string folder_id = get_folder_id();
        // An upload session takes no empty file; an empty one goes in one request.
        const GraphItem stored = file.size == 0
                                     ? client().upload_small_file(folder_id, name, file.fd.get(), 0)
                                     : upload_in_session(file.fd.get(), file.size, folder_id, name, path);
        // Against the file's size now: a file that changed length while it was sent is not
        // what the stored item holds, and the item is not a backup to keep.
        check_stored_size(stored, current_size(file, local_path), folder_id, name);
        return std::nullopt;
      },
      local_folder, name);
}

std::int64_t OneDriveDestination::get_uploaded_file_size(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "OneDriveDestination.get_uploaded_file_size",
      [&] {
        const std::string path = item_path(trim_slashes(name));
        auto item = client().get_item(path);
        if (!item) throw Error(app_output("FAILED_GET_ONE_DRIVE_ITEM", path));
        return item->size;
      },
      name);
}

std::vector<std::string> OneDriveDestination::get_file_names_placed_at_destination() {
  return log_call(kMethod, "OneDriveDestination.get_file_names_placed_at_destination", [&] {
    std::vector<std::string> names;
    for (const GraphItem& item : client().list_children(folder_)) names.push_back(item.name);
    std::sort(names.begin(), names.end());
    return names;
  });
}

bool OneDriveDestination::is_file_exist(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "OneDriveDestination.is_file_exist", [&] { return client().get_item(item_path(name)).has_value(); },
      name);
}

void OneDriveDestination::delete_file(const std::string& name, const OutId& out_id) {
  log_call(
      kMethod, "OneDriveDestination.delete_file",
      [&] {
        if (!is_file_exist(name, out_id)) throw DestinationFileDoesNotExist();
        client().delete_item(get_folder_id(), trim_slashes(name));
      },
      name);
}

void OneDriveDestination::download_file(const std::string& name, const std::string& local_folder, const OutId&) {
  log_call(
      kMethod, "OneDriveDestination.download_file",
      [&] {
        const std::string path = item_path(name);
        auto item = client().get_item(path);
        if (!item) throw Error(app_output("FAILED_GET_ONE_DRIVE_ITEM", path));
        client().download_item(item->id, folder_with_slash(local_folder) + name);
      },
      name, local_folder);
}

void OneDriveDestination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, "OneDriveDestination.test_destination",
      [&] {
        item_path(test_file_name);
        LocalFile file = open_local_file(folder_with_slash(local_folder) + test_file_name);
        const std::string folder_id = get_folder_id();
        const GraphItem stored = client().upload_small_file(folder_id, test_file_name, file.fd.get(), file.size);
        check_stored_size(stored, file.size, folder_id, test_file_name);
        try {
          delete_file(test_file_name, std::nullopt);
        } catch (const DestinationFileDoesNotExist&) {
        }
      },
      local_folder, test_file_name);
}

}  // namespace dorvex
