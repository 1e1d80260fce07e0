#include "engine/folder_backups.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "engine/backup_paths.h"
#include "engine/compression_settings.h"
#include "engine/folder_backup.h"
#include "engine/object_results.h"
#include "native/split_files.h"
#include "store/local_db.h"

namespace dorvex {

using nlohmann::json;

bool FolderBackups::is_enabled() const {
  const RunSettings& settings = run_.settings();
  if (!settings.is_folder_backup_enabled) return false;
  if (!settings.folder_backup_types) return true;
  std::string code;
  try {
    code = std::to_string(backup_type_code(run_.state().backup_type));
  } catch (const std::exception&) {
    return false;
  }
  const auto& types = *settings.folder_backup_types;
  return std::find(types.begin(), types.end(), code) != types.end();
}

void FolderBackups::run(std::vector<ObjectResult>& results) {
  if (!is_enabled()) return;
  const std::vector<RunFolderBackup>& entries = run_.settings().folder_backups;
  const bool one_and_send = run_.settings().backup_one_and_send;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const RunFolderBackup& entry = entries[k];
    const std::string path = get_correct_path(entry.path);
    ObjectResult result = make_object_result(std::string(FULL_BACKUP_CONST), backup_type_code(FOLDER_BACKUP_CONST),
                                             entry.name, path);
    try {
      backup_folder_entry(entry, k, result);
    } catch (const std::exception& error) {
      result.set_success(false);
      run_.job.catch_job_error(app_output("FAILED_CREATE_FOLDER_BACKUP", FolderBackupError(error.what()).what()));
    }
    if (one_and_send) store_object_result(run_, result);
    results.push_back(std::move(result));
  }
}

void FolderBackups::backup_folder_entry(const RunFolderBackup& entry, std::size_t index, ObjectResult& result) {
  RunState& state = run_.state();
  state.backup_type = std::string(FOLDER_BACKUP_CONST);
  const std::string path = get_correct_path(entry.path);
  const RunSettings& settings = run_.settings();
  const std::string& temp = settings.path_to_backup;
  run_.log().folder_backup_log(state, path, run_.settings().path_to_backup);
  run_.log().compress_folder_backup_log(state, run_.settings().compression.compression_engine_folder,
                                        run_.settings().path_to_backup);

  FolderBackupRequest request;
  request.folder_path = path;
  request.run_temp_dir = temp;
  request.base_name = entry.file_name;
  request.compression = compression_settings(settings.compression, settings.compression.compression_engine_folder);
  request.index = static_cast<int>(index * 1000);
  FolderArchive archive = backup_folder(request, run_.folders, run_.options.the_runner());
  const std::string folder = archive.folder + "/";
  const std::string archive_path = path_inside(folder, archive.archive_name);

  std::vector<std::string> paths;
  const std::int64_t max_size = settings.compression.compression_max_file_size;
  if (max_size > 0 && size_on_disk(archive_path) > max_size) {
    paths = split_resource(static_cast<std::uint64_t>(max_size), archive_path, archive_path);
    std::filesystem::remove(archive_path);
  } else {
    paths.push_back(archive_path);
  }
  std::vector<BackupFile> files;
  std::vector<std::string> names;
  std::int64_t archive_size = 0;
  for (const std::string& part : paths) {
    const std::string name = std::filesystem::path(part).filename().string();
    const std::int64_t size = size_on_disk(part);
    archive_size += size;
    names.push_back(name);
    files.push_back(BackupFile{name, size, folder, std::nullopt});
  }
  RunTotals& totals = run_.job.totals();
  totals.add_archive_size(archive_size);
  const std::int64_t size = size_on_disk(path);
  totals.add_size(size);
  run_.log().compress_folder_backup_complete_log(state, path, names, archive_size);

  result.backup_files = std::move(files);
  result.archive_size = archive_size;
  result.size = size;
  result.set_success(true);

  if (settings.backup_one_and_send) {
    sender_.send_object_result(result);
  }
}

}  // namespace dorvex
