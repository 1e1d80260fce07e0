#include "destinations/ftp/sftp_destination.h"

#include <algorithm>

#include "core/errors.h"
#include "destinations/folder_destination.h"
#include "destinations/ftp/ssh_fingerprint.h"
#include "destinations/local_transfer.h"
#include "log/log.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

}  // namespace

std::string server_fingerprint_for_answer(const std::string& host, int port) {
  return fingerprint_for_answer(parse_finger_print(get_fingerprint_from_server(host, port)));
}

SftpDestination::SftpDestination(SftpLogin login, const std::string& destination_path)
    : login_(std::move(login)), folder_(FolderDestination::normalise_folder(destination_path)) {}

SftpDestination::~SftpDestination() = default;

template <typename Work>
auto SftpDestination::with_session(Work&& work) {
  if (!session_) session_ = std::make_unique<SftpSession>(login_);
  try {
    return work(*session_);
  } catch (...) {
    session_.reset();
    throw;
  }
}

void SftpDestination::connect() {
  log_call(kMethod, "FTPDestination.connect", [&] {
    log_data("Host: " + login_.host + ". Port: " + std::to_string(login_.port) + ". ");
    session_.reset();
    session_ = std::make_unique<SftpSession>(login_);
  });
}

OutId SftpDestination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, "FTPDestination.send_backup_to_destination",
      [&]() -> OutId {
        // Checked before any folder is made: nothing reaches the server for a bad name.
        remote_file_path(folder_, name);
        with_session([&](SftpSession& session) {
          session.create_folders(folder_);
          session.upload_file(folder_with_slash(local_folder) + name, folder_, name);
        });
        return std::nullopt;
      },
      local_folder, name);
}

std::int64_t SftpDestination::get_uploaded_file_size(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "FTPDestination.get_uploaded_file_size",
      [&] {
        return with_session(
            [&](SftpSession& session) { return static_cast<std::int64_t>(session.file_size(folder_, name)); });
      },
      name);
}

void SftpDestination::close_connection() {
  log_call_without_raising(LogContract::WithoutRaising, "FTPDestination.close_connection", [&] { session_.reset(); });
}

std::vector<std::string> SftpDestination::stored_names() {
  std::vector<std::string> names = with_session([&](SftpSession& session) { return session.list(folder_); });
  std::erase_if(names, [](const std::string& entry) { return entry.starts_with(TEMPORARY_UPLOAD_PREFIX); });
  return names;
}

std::vector<std::string> SftpDestination::get_file_names_placed_at_destination() {
  return log_call(kMethod, "FTPDestination.get_file_names_placed_at_destination", [&] { return stored_names(); });
}

bool SftpDestination::is_file_exist(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "FTPDestination.is_file_exist",
      [&] {
        remote_file_path(folder_, name);
        const std::vector<std::string> names = stored_names();
        return std::find(names.begin(), names.end(), name) != names.end();
      },
      name);
}

void SftpDestination::delete_file(const std::string& name, const OutId& out_id) {
  log_call(
      kMethod, "FTPDestination.delete_file",
      [&] {
        if (!is_file_exist(name, out_id)) throw DestinationFileDoesNotExist();
        with_session([&](SftpSession& session) { session.remove(folder_, name); });
      },
      name);
}

void SftpDestination::download_file(const std::string& name, const std::string& local_folder, const OutId&) {
  log_call(
      kMethod, "FTPDestination.download_file",
      [&] {
        with_session([&](SftpSession& session) {
          session.download(folder_, name, folder_with_slash(local_folder) + name);
        });
      },
      name, local_folder);
}

void SftpDestination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, "FTPDestination.test_destination",
      [&] {
        connect();
        send_and_remove_test_file(*this, local_folder, test_file_name);
      },
      local_folder, test_file_name);
}

std::string SftpDestination::test_sftp_destination() {
  return log_call(kMethod, "FTPDestination.test_sftp_destination",
                  [&] { return server_fingerprint_for_answer(login_.host, login_.port); });
}

}  // namespace dorvex
