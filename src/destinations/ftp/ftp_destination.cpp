#include "destinations/ftp/ftp_destination.h"

#include <algorithm>

#include "core/errors.h"
#include "destinations/folder_destination.h"
#include "destinations/ftp/sftp_destination.h"
#include "destinations/local_transfer.h"
#include "log/log.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

}  // namespace

bool ftp_size_in_binary_type(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || name.substr(dot + 1) != "txt";
}

FtpDestination::FtpDestination(FtpEndpoint endpoint, const std::string& destination_path)
    : session_(std::move(endpoint)), folder_(FolderDestination::normalise_folder(destination_path)) {}

void FtpDestination::connect() {
  log_call(kMethod, "FTPDestination.connect", [&] { session_.connect(); });
}

void FtpDestination::create_ftp_directory_if_not_exists() {
  std::string current = "/";
  std::string_view rest = std::string_view(folder_).substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string level(rest.substr(0, slash));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    const std::vector<std::string> names = session_.name_list(current);
    if (std::find(names.begin(), names.end(), level) == names.end()) {
      log_data("Creating folder: " + current + level);
      session_.make_folder(current, level);
    }
    current += level + "/";
  }
}

OutId FtpDestination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, "FTPDestination.send_backup_to_destination",
      [&]() -> OutId {
        // Checked before the folder levels are made: nothing reaches the server for a bad name.
        check_ftp_name(name);
        if (folder_.size() > 1) create_ftp_directory_if_not_exists();
        session_.upload(folder_with_slash(local_folder) + name, folder_, name);
        return std::nullopt;
      },
      local_folder, name);
}

std::int64_t FtpDestination::get_uploaded_file_size(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "FTPDestination.get_uploaded_file_size",
      [&] { return session_.size(folder_, name, ftp_size_in_binary_type(name)); }, name);
}

void FtpDestination::close_connection() {
  log_call_without_raising(LogContract::WithoutRaising, "FTPDestination.close_connection", [&] { session_.close(); });
}

std::vector<std::string> FtpDestination::get_file_names_placed_at_destination() {
  return log_call(kMethod, "FTPDestination.get_file_names_placed_at_destination", [&] {
    std::vector<std::string> names = session_.name_list(folder_);
    std::erase_if(names, [](const std::string& entry) { return entry.starts_with(TEMPORARY_UPLOAD_PREFIX); });
    std::sort(names.begin(), names.end());
    return names;
  });
}

bool FtpDestination::is_file_exist(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "FTPDestination.is_file_exist",
      [&] {
        check_ftp_name(name);
        const std::vector<std::string> names = session_.name_list(folder_);
        return std::find(names.begin(), names.end(), name) != names.end();
      },
      name);
}

void FtpDestination::delete_file(const std::string& name, const OutId& out_id) {
  log_call(
      kMethod, "FTPDestination.delete_file",
      [&] {
        if (!is_file_exist(name, out_id)) throw DestinationFileDoesNotExist();
        session_.remove(folder_, name);
      },
      name);
}

void FtpDestination::download_file(const std::string& name, const std::string& local_folder, const OutId&) {
  log_call(
      kMethod, "FTPDestination.download_file",
      [&] { session_.download(folder_, name, folder_with_slash(local_folder) + name); }, name, local_folder);
}

void FtpDestination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, "FTPDestination.test_destination",
      [&] {
        connect();
        send_and_remove_test_file(*this, local_folder, test_file_name);
      },
      local_folder, test_file_name);
}

std::string FtpDestination::test_sftp_destination() {
  return log_call(kMethod, "FTPDestination.test_sftp_destination", [&] {
    return server_fingerprint_for_answer(session_.endpoint().host, session_.endpoint().port);
  });
}

}  // namespace dorvex
