#include "destinations/folder_destination.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/errors.h"
#include "destinations/local_transfer.h"
#include "destinations/object_names.h"
#include "log/log.h"
#include "util/files.h"
#include "util/strings.h"

namespace dorvex {

namespace {

constexpr LogContract kMethod = LogContract::Method;

std::string_view parent_part(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

std::string FolderDestination::normalise_folder(std::string_view path) {
  std::string trimmed = trim_white_space(path);
  if (trimmed == "/") return "/";
  if (trimmed.empty()) return "";
  std::string_view inner = trimmed;
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  return "/" + std::string(inner) + "/";
}

FolderDestination::FolderDestination(const DestinationSettings& settings, FileSystem& files)
    : folder_(normalise_folder(settings.destination_path)), files_(files) {
  // An empty folder would put backups wherever the process happens to run.
  if (folder_.empty()) throw Error(std::string(app_output("DESTINATION_FOLDER_EMPTY")));
}

std::string FolderDestination::object_path(const std::string& name) const {
  check_object_name(name);
  return folder_ + name;
}

OutId FolderDestination::send_backup_to_destination(const std::string& local_folder, const std::string& name) {
  return log_call(
      kMethod, "FolderDestination.send_backup_to_destination",
      [&]() -> OutId {
        std::string target = object_path(name);
        create_directory(folder_, files_);
        // A name with folders of its own ("job/part") needs them below the destination folder.
        if (auto parent = parent_part(name); !parent.empty()) create_directory(folder_ + std::string(parent), files_);
        copy_into_place(folder_with_slash(local_folder) + name, target, files_);
        return std::nullopt;
      },
      local_folder, name);
}

std::int64_t FolderDestination::get_uploaded_file_size(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "FolderDestination.get_uploaded_file_size",
      [&]() -> std::int64_t {
        std::string path = object_path(name);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
          throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "get the size of", path, std::strerror(errno)));
        }
        return S_ISDIR(info.st_mode) ? get_directory_size(path) : static_cast<std::int64_t>(info.st_size);
      },
      name);
}

std::vector<std::string> FolderDestination::get_file_names_placed_at_destination() {
  return log_call(kMethod, "FolderDestination.get_file_names_placed_at_destination", [&] {
    std::vector<std::string> names = get_files_in_directory(folder_);
    // Copies still on their way in are not stored objects yet.
    std::erase_if(names, [](const std::string& entry) { return entry.starts_with(TEMPORARY_UPLOAD_PREFIX); });
    return names;
  });
}

void FolderDestination::delete_file(const std::string& name, const OutId&) {
  log_call(
      kMethod, "FolderDestination.delete_file",
      [&] {
        if (name.empty() && folder_ == "/") {
          log_data("Deleting file: " + folder_ + name);
          throw Error(std::string(app_output("CANNOT_DELETE_ROOT_DIRECTORY")));
        }
        // An empty name would mean the destination folder itself: refused with the other bad names.
        std::string path = object_path(name);
        log_data("Deleting file: " + path);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
          // Only an answer that the name is not there means a missing file; a share that cannot
          // be read (EIO, ESTALE, ENOTCONN...) says nothing about it, and a missing file lets the
          // caller forget the backup.
          const int error = errno;
          if (error != ENOENT && error != ENOTDIR) {
            throw Error(app_output("DESTINATION_FILE_OPERATION_FAILED", "delete", path, std::strerror(error)));
          }
          log_data("File does not exist");
          throw DestinationFileDoesNotExist();
        }
        if (files_.unlink(path) != 0) {
          // A folder left by a folder backup.
          log_data("Error while deleting file: " + std::string(std::strerror(errno)));
          remove_tree(path, files_);
        }
      },
      name);
}

bool FolderDestination::is_file_exist(const std::string& name, const OutId&) {
  return log_call(
      kMethod, "FolderDestination.is_file_exist",
      [&] {
        std::string path = object_path(name);
        log_data("Checking if file exists: " + path);
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
      },
      name);
}

void FolderDestination::download_file(const std::string& name, const std::string& local_folder, const OutId&) {
  log_call(
      kMethod, "FolderDestination.download_file",
      [&] {
        std::string source = object_path(name);
        std::string target = folder_with_slash(local_folder) + name;
        if (auto parent = parent_part(target); !parent.empty()) create_directory(std::string(parent), files_);
        copy_into_place(source, target, files_);
      },
      name, local_folder);
}

void FolderDestination::test_destination(const std::string& local_folder, const std::string& test_file_name) {
  log_call(
      kMethod, "FolderDestination.test_destination",
      [&] {
        send_and_remove_test_file(*this, local_folder, test_file_name);
      },
      local_folder, test_file_name);
}

}  // namespace dorvex
