// FolderDestination: the adapter of the Folder kind. Backups are copied into a folder of this
// server's file system (possibly a mounted share); no session, no out id, every operation is a
// local file operation. The destination folder is the settings' destination_path, used as the
// administrator configured it (normalised to "/.../"); object names must stay inside it. Files are
// written through a FileSystem (util/file_system.h): the real one unless a test gives its own.
#pragma once

#include <string>
#include <string_view>

#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"
#include "util/file_system.h"

namespace dorvex {

class FolderDestination : public DestinationAdapter {
 public:
  // Throws Error when the destination_path is blank: there would be no folder to use.
  explicit FolderDestination(const DestinationSettings& settings, FileSystem& files = system_file_system());

  // The folder form of a configured path: "/" stays "/", a blank path gives "", any other path
  // becomes "/" + the path without leading and trailing slashes + "/".
  static std::string normalise_folder(std::string_view path);

  const std::string& folder() const { return folder_; }

  void connect() override {}
  // Creates the destination folder when missing, then copies local_folder + name (a file or a
  // folder) under name; the copy appears under name only when complete.
  OutId send_backup_to_destination(const std::string& local_folder, const std::string& name) override;
  // Size of a file, or total size of the files below a folder; Error for a missing object.
  std::int64_t get_uploaded_file_size(const std::string& name, const OutId& out_id) override;
  void close_connection() override {}
  std::vector<std::string> get_file_names_placed_at_destination() override;
  void delete_file(const std::string& name, const OutId& out_id) override;
  bool is_file_exist(const std::string& name, const OutId& out_id) override;
  void download_file(const std::string& name, const std::string& local_folder, const OutId& out_id) override;
  void test_destination(const std::string& local_folder, const std::string& test_file_name) override;

 private:
  std::string object_path(const std::string& name) const;

  std::string folder_;
  FileSystem& files_;
};

}  // namespace dorvex
