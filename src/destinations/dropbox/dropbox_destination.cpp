#include "destinations/dropbox/dropbox_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <variant>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "destinations/folder_destination.h"
#include "destinations/local_transfer.h"
#include "destinations/object_names.h"
#include "log/log.h"
#include "service/remote_server_request.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

const DestinationSettings& token_kind(const DestinationSettings& settings) {
  if (!std::holds_alternative<TokenDestinationSettings>(settings.kind_settings)) {
    throw Error(app_output("NO_APPROPRIATE_DESTINATION", settings.destination_type));
  }
  return settings;
}

[[noreturn]] void read_failed(const std::string& path, const std::string& reason) {
  throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "read", path, reason));
}

// Fills piece from fd up to its size; fewer bytes only at the end of the file.
std::string_view read_piece(int fd, std::vector<char>& piece, std::size_t wanted, const std::string& path) {
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t got = ::read(fd, piece.data() + filled, wanted - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_failed(path, std::strerror(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled != wanted) read_failed(path, "the file changed while it was sent");
  return {piece.data(), filled};
}

}  // namespace

DropBoxDestination::DropBoxDestination(const DestinationSettings& settings, RemoteServerRequest* service,
                                       DropboxClientFactory make_client)
    : token_(make_adapter_token(token_kind(settings), service ? *service : remoute_server_request_instanse())),
      folder_(FolderDestination::normalise_folder(settings.destination_path)),
      make_client_(std::move(make_client)) {
  if (folder_.empty()) folder_ = "/";
  if (!make_client_) {
    make_client_ = [](const std::string& token, DropboxHttpClient::Renewal renew) {
      return std::make_unique<DropboxHttpClient>(token, std::move(renew));
    };
  }
}

DropboxClient& DropBoxDestination::client() {
  if (!client_) client_ = make_client_(token_.value(), [this] { return token_.renew_refused(); });
  return *client_;
}

std::string DropBoxDestination::file_path(const std::string& name) const {
  check_object_name(name);
  return folder_ + name;
}

void DropBoxDestination::connect() {
  log_call(kMethod, "DropBoxDestination.connect", [&] {
    if (token_.value().empty()) throw Error(std::string(app_output("FAILED_CONNECT_DROPBOX")));
  });
}

void DropBoxDestination::upload_file(const std::string& local_path, const std::string& path) {
  UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) read_failed(local_path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) read_failed(local_path, std::strerror(EISDIR));
  const auto size = static_cast<std::uint64_t>(info.st_size);

  DropboxClient& dropbox = client();
  std::vector<char> piece(std::min<std::uint64_t>(size, DROPBOX_PIECE_BYTES));
  DropboxEntry stored;
  if (size <= DROPBOX_PIECE_BYTES) {
    stored = dropbox.upload(path, read_piece(file.get(), piece, size, local_path));
  } else {
    const std::string session = dropbox.upload_session_start(read_piece(file.get(), piece, piece.size(), local_path));
    std::uint64_t offset = piece.size();
    while (offset < size) {
      const std::uint64_t rest = size - offset;
      // A token near its expiry is renewed between pieces.
      dropbox.set_access_token(token_.value());
      const auto offset_now = static_cast<std::int64_t>(offset);
      if (rest <= DROPBOX_PIECE_BYTES) {
        stored = dropbox.upload_session_finish(session, offset_now, read_piece(file.get(), piece, rest, local_path), path);
      } else {
        dropbox.upload_session_append(session, offset_now, read_piece(file.get(), piece, piece.size(), local_path));
      }
      offset += std::min<std::uint64_t>(rest, DROPBOX_PIECE_BYTES);
    }
  }
  if (stored.size != static_cast<std::int64_t>(size)) {
    try {
      dropbox.delete_path(path);
    } catch (const std::exception& e) {
      log_error(e, "The file of the wrong size could not be deleted");
    }
    throw Error(app_output("DROPBOX_SIZE_MISMATCH", stored.size, mask_secrets(path), size));
  }
}

OutId DropBoxDestination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, "DropBoxDestination.send_backup_to_destination",
      [&]() -> OutId {
        try {
          upload_file(folder_with_slash(local_folder) + name, file_path(name));
        } catch (const TimeoutError&) {
          throw;
        } catch (const HttpStatusError& e) {
          throw HttpStatusError(e.status(), app_output("FAILED_UPLOAD_DROPBOX", e.what()), e.body());
        } catch (const Error& e) {
          throw Error(app_output("FAILED_UPLOAD_DROPBOX", e.what()));
        }
        return std::nullopt;
      },
      local_folder, name);
}

std::vector<DropboxEntry> DropBoxDestination::get_files_at_destination() {
  // Dropbox names its root "", every other folder without the closing slash.
  const std::string path = folder_.substr(0, folder_.size() - 1);
  std::optional<DropboxListing> page = client().list_folder(path);
  if (!page) return {};
  std::vector<DropboxEntry> entries = std::move(page->entries);
  while (page->has_more) {
    page = client().list_folder_continue(page->cursor);
    std::move(page->entries.begin(), page->entries.end(), std::back_inserter(entries));
  }
  return entries;
}

std::optional<DropboxEntry> DropBoxDestination::listed(const std::string& name) {
  check_object_name(name);
  for (DropboxEntry& entry : get_files_at_destination()) {
    if (entry.name == name) return std::move(entry);
  }
  return std::nullopt;
}

std::int64_t DropBoxDestination::get_uploaded_file_size(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "DropBoxDestination.get_uploaded_file_size",
      [&]() -> std::int64_t {
        auto entry = listed(name);
        return entry ? entry->size : 0;
      },
      name);
}

std::vector<std::string> DropBoxDestination::get_file_names_placed_at_destination() {
  return log_call(kMethod, "DropBoxDestination.get_file_names_placed_at_destination", [&] {
    std::vector<std::string> names;
    for (DropboxEntry& entry : get_files_at_destination()) names.push_back(std::move(entry.name));
    return names;
  });
}

void DropBoxDestination::delete_file(const std::string& name, const OutId&) {
  log_call(
      kMethod, "DropBoxDestination.delete_file",
      [&] {
        const std::string path = file_path(name);
        client().set_access_token(token_.value());
        if (!listed(name)) throw DestinationFileDoesNotExist();
        client().delete_path(path);
      },
      name);
}

bool DropBoxDestination::is_file_exist(const std::string& name, const OutId&) {
  return log_call(kMethod, "DropBoxDestination.is_file_exist", [&] { return listed(name).has_value(); }, name);
}

void DropBoxDestination::download_file(const std::string& name, const std::string& local_folder, const OutId&) {
  log_call(
      kMethod, "DropBoxDestination.download_file",
      [&] { client().download(file_path(name), folder_with_slash(local_folder) + name); }, name, local_folder);
}

void DropBoxDestination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, "DropBoxDestination.test_destination",
      [&] {
        connect();
        send_and_remove_test_file(*this, local_folder, test_file_name);
      },
      local_folder, test_file_name);
}

}  // namespace dorvex
