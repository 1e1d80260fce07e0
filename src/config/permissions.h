// Permissions of the working directory, which the agent shares with the database servers'
// own accounts through the system group "dorvex". Every change runs a system program
// (chmod, chgrp, chown, groupadd, usermod) without a shell, each path one argument, acts on the
// one path it is given (never recursively: a tree may hold what is not the agent's), and
// nothing ever acts on "/". A mode that lets others write comes with the sticky bit, so that
// only root may rename or delete root's entries.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/subprocess.h"

namespace dorvex {

inline constexpr const char* DORVEX_GROUP = "dorvex";

struct PermissionsOptions {
  std::string group = DORVEX_GROUP;     // the group that owns the working directory
  std::string group_file = "/etc/group";
  std::string root = "/";               // where "/.dockerenv" is looked for
};

class Permissions {
 public:
  explicit Permissions(ProcessRunner& runner = default_process_runner(), PermissionsOptions options = {});

  // Claims the working directory (util/working_area.h: made when missing, refused with Error
  // WORKING_FOLDER_REFUSED when it is not the agent's to give), opens the parent of a
  // ".../Downloads/" folder to others, then gives the directory to the group. A failure of the
  // Downloads step is logged only; a refusal or a failing group or mode change raises.
  void reset_access_for_working_dir(const std::string& working_dir);

  // Inside a container: mode 777. Else: group "dorvex" and the "base-permissions" mode; when the
  // group does not exist and cannot be created, mode 777. The path alone, not what it holds.
  void grant_recursive_access_to_dorvex_group(const std::string& path);

  // groupadd, then usermod -a -G for mysql, mssql, postgres and mongodb; failures ignored.
  void create_dorvex_user_group();

  // True when the group file has lines mentioning the group with at least one database account.
  bool exist_dorvex_group() const;

  // Permission digits as a decimal number (775 for rwxrwxr-x); nothing on failure.
  std::optional<int> get_perm_number(const std::string& path) const;
  std::optional<std::string> get_group_name(const std::string& path) const;

  // chgrp of the path itself (a link itself, not its target); refuses "/".
  void set_group_name(const std::string& path, const std::string& group);

  // chmod of the path itself to the digits (plus the sticky bit when they let group or others
  // write) unless (not forced and) the path already has them; refuses "/".
  void chmod(int digits, const std::string& path, bool force = false);

  // When others may not traverse and read the path (digits unknown, not three long, or the
  // last one neither 5 nor 7): adds o+x then o+r to the path alone.
  void grant_access_x_all_user(const std::string& path);

  // Makes account the owner of file_path's directory (that folder alone), only when it is a
  // folder of one operation in the private area; refusals and failures are logged only.
  void try_set_owner_parent_folder(const std::string& account, const std::string& file_path);

  // Runs action; on failure forces mode 777 (sticky) on the working directory and runs it once more.
  void try_with_full_access_folder(const std::function<void()>& action, const std::string& working_dir);

 private:
  void run(std::vector<std::string> argv);

  ProcessRunner& runner_;
  PermissionsOptions options_;
};

}  // namespace dorvex
