#include "engine/backup_paths.h"

#include <filesystem>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace fs = std::filesystem;

std::string path_inside(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw Error(app_output("BACKUP_NAME_ESCAPES_FOLDER", name));
  }
  return folder + name;
}

void check_path_inside(const std::string& folder, const std::string& path) {
  const fs::path base = fs::path(folder).lexically_normal();
  const fs::path relative = fs::path(path).lexically_normal().lexically_relative(base);
  if (relative.empty() || relative == "." || *relative.begin() == ".." || relative.is_absolute()) {
    throw Error(app_output("BACKUP_NAME_ESCAPES_FOLDER", path));
  }
}

std::int64_t size_on_disk(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) throw Error(app_output("RESOURCE_DOES_NOT_EXIST", path));
  if (fs::is_regular_file(status)) return static_cast<std::int64_t>(fs::file_size(path));
  std::int64_t total = 0;
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (it->is_regular_file(entry_error) && !it->is_symlink(entry_error)) {
      total += static_cast<std::int64_t>(it->file_size(entry_error));
    }
  }
  return total;
}

}  // namespace dorvex
