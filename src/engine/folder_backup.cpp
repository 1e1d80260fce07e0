#include "engine/folder_backup.h"

#include <filesystem>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> file_names_under(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (!it->is_directory()) names.push_back(it->path().filename().string());
  }
  return names;
}

// The name comes from the job's folder entry: it names one file, never a path.
std::string file_name_safe(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

}  // namespace

std::string unique_archive_name(const std::string& run_temp_dir, const std::string& base_name,
                                const std::string& extension) {
  const std::vector<std::string> taken = file_names_under(run_temp_dir);
  auto is_free = [&](const std::string& name) {
    for (const auto& existing : taken)
      if (existing.rfind(name, 0) == 0) return false;
    return true;
  };
  std::string name = base_name + extension;
  if (is_free(name)) return name;
  for (int n = 1; n <= 31; ++n) {
    name = base_name + "[" + std::to_string(n) + "]" + extension;
    if (is_free(name)) return name;
  }
  return name;
}

FolderArchive backup_folder(const FolderBackupRequest& request, WorkingFolders& folders, ProcessRunner& runner) {
  return log_call(LogContract::Method, "backup_folder", [&] {
    FolderArchive result;
    result.archive_name = unique_archive_name(request.run_temp_dir, file_name_safe(request.base_name),
                                              archive_extension(request.compression.engine));
    result.folder = folders.create_sub_directory(request.run_temp_dir, std::to_string(request.index));
    std::error_code error;
    if (!fs::is_directory(request.folder_path, error))
      throw Error(app_output("DIRECTORY_DOES_NOT_EXIST", request.folder_path));
    CompressionRequest archive = request.compression;
    archive.source_path = request.folder_path;
    archive.archive_path = result.folder + "/" + result.archive_name;
    Compressor(runner).compress_folder(archive);
    return result;
  }, request.folder_path, request.run_temp_dir, request.base_name, Secret{request.compression.password});
}

}  // namespace dorvex
