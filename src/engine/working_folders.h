// The agent's working folder and the temporary folder of each job run, restore and script:
// "<working folder>/dorvex_t/<operation>_<id>_<%m%d%H%M%S>/", a fresh folder only root may enter
// (util/working_area.h), removed with retries when the operation ends. The database tools read
// and write these files through the agent's pipes, so no other account needs them. Folders are
// made and removed through a FileSystem (util/file_system.h), which tests replace to inject faults.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/permissions.h"
#include "util/clock.h"
#include "util/file_system.h"

namespace dorvex {

// "/" stays "/"; an empty or blank text gives ""; anything else becomes "/" + the text without
// leading and trailing "/" + "/".
std::string get_correct_path(std::string_view path);

// The agent's working folder (its record's WorkingDir, else "/tmp/dorvex/"), ending in "/".
std::string current_working_folder();

// Operation names of the temporary folders.
inline constexpr std::string_view TEMP_BACKUP = "b";
inline constexpr std::string_view TEMP_RESTORE = "r";
inline constexpr std::string_view TEMP_SCRIPTS = "scripts";
inline constexpr std::string_view TEMP_PG_SCRIPT = "script";

struct WorkingFoldersOptions {
  std::string working_folder;  // empty: current_working_folder()
  // The file system folders are made and removed in; null: the real one.
  FileSystem* files = nullptr;
};

class WorkingFolders {
 public:
  explicit WorkingFolders(Permissions& permissions, Clock& clock = system_clock_instance(),
                          WorkingFoldersOptions options = {});

  const std::string& working_folder() const { return working_folder_; }

  // Creates the folder with its missing parents and mode when it does not exist, only below a
  // trusted folder (util/working_area.h). Failures raise.
  void create_directory(const std::string& path, mode_t mode = 0700);
  // base/name created as above; returned without a trailing "/". name must be one path element.
  std::string create_sub_directory(const std::string& base, const std::string& name);

  // The operation's own new temporary folder (mode 0700) in the private area, ending in "/".
  // Without an id, "unknown_job_" and the time stamp stand in for it; a name already taken gets
  // "_1", "_2"... Logs "Error creating temporary directory" and raises when the working folder is
  // refused or the folder cannot be made.
  std::string create_temp_dir(const std::optional<std::string>& id, std::string_view operation);

  // Removes a file or folder tree while "rm-temp-files" is on, never following a link (a link
  // loses itself, not its target): up to 5 attempts, each failure (an I/O error, a busy file, or
  // something left behind) followed by 15 seconds of waiting; the last failure is raised. A missing
  // path counts as removed.
  void remove_temp_resource(const std::string& path);
  // remove_temp_resource for every entry of the folder (when it exists).
  void clear_all_files_in_folder(const std::string& folder);

 private:
  Permissions& permissions_;
  Clock& clock_;
  WorkingFoldersOptions options_;
  FileSystem& files_;
  std::string working_folder_;
};

}  // namespace dorvex
