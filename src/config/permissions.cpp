/*
 * Changes modes, groups and owners by running system programs through run(), and reads the present
 * state directly with stat, getgrgid and the group file. reset_access_for_working_dir is the
 * widest path: it claims the folder, may open its parent, then hands over to the group step, which
 * ends in set_group_name and chmod. A program that fails becomes an Error, and each caller decides
 * whether to log it or let it through.
 */
#include "config/permissions.h"

#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/errors.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "util/container.h"
#include "util/working_area.h"

namespace dorvex {

namespace {

// Compares the normalized text without looking at the disk: "/a/.." and "//" both count as root.
// An empty path does too, so a missing value is refused like "/".
bool is_root_path(const std::string& path) {
  std::error_code ec;
  auto normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() || normal == "/";
}

void refuse_root(const std::string& path) {
  if (is_root_path(path)) throw Error(app_output("REFUSE_ROOT_PATH", path));
}

// Digits whose group or others part has the write bit.
bool lets_others_write(int digits) { return ((digits / 10 % 10) & 2) != 0 || ((digits % 10) & 2) != 0; }

bool is_sticky(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) != 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Permissions::Permissions(ProcessRunner& runner, PermissionsOptions options)
    : runner_(runner), options_(std::move(options)) {}

void Permissions::run(std::vector<std::string> argv) {
  Command command;
  command.argv = std::move(argv);
  CommandResult result = runner_.run(command);
  if (!result.success()) {
    // Prefers the program's own error text, trimmed of line ends; a silent failure reads like
    // "chgrp exited with 1".
    std::string text = result.error.empty() ? command.argv[0] + " exited with " + std::to_string(result.exit_code)
                                            : result.error;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    throw Error(text);
  }
}

void Permissions::reset_access_for_working_dir(const std::string& working_dir) {
  log_call(LogContract::Method, "Permissions.reset_access_for_working_dir", [&] {
    // Made when missing; a folder that is not the agent's to give away is refused here.
    claim_working_folder(working_dir);
    try {
      // The trailing slash is part of the match, and it is why parent_path is taken twice:
      // "/home/u/Downloads/" becomes "/home/u/Downloads", then "/home/u".
      if (ends_with(working_dir, std::string(config::DEFAULT_DOWNLOAD_DIR) + "/")) {
        auto parent = std::filesystem::path(working_dir).parent_path().parent_path().string();
        // Only the parent itself: the database accounts need to reach Downloads/, not to read
        // everything else in that user's home.
        grant_access_x_all_user(parent);
      }
    } catch (const std::exception& e) {
      log_error(e, "Error adding x permissions to parent directory");
    }
    grant_recursive_access_to_dorvex_group(working_dir);
  }, working_dir);
}

void Permissions::grant_recursive_access_to_dorvex_group(const std::string& path) {
  log_call(LogContract::Method, "Permissions.grant_recursive_access_to_dorvex_group", [&] {
    if (is_app_run_in_docker_container(options_.root)) {
      chmod(777, path);
      return;
    }
    if (!exist_dorvex_group()) {
      create_dorvex_user_group();
      // Creation swallows its failures, so looking again is the only way to learn whether it
      // worked. A group that exists but lists none of the database accounts also ends in mode 777.
      if (!exist_dorvex_group()) {
        chmod(777, path);
        return;
      }
    }
    // Group before mode, so that bits the mode adds for the group go to the new group and not to
    // the previous one.
    set_group_name(path, options_.group);
    chmod(log_settings().base_permissions, path);
  }, path);
}

void Permissions::create_dorvex_user_group() {
  // Each command fails on its own: an account that is not installed, or a group that already
  // exists, does not keep the remaining accounts from being added.
  auto quietly = [&](std::vector<std::string> argv) {
    try {
      run(std::move(argv));
    } catch (const std::exception& e) {
      log_error(e, "Failed to set up the group " + options_.group);
    }
  };
  quietly({"groupadd", "--", options_.group});
  for (const char* account : {"mysql", "mssql", "postgres", "mongodb"}) {
    quietly({"usermod", "-a", "-G", options_.group, "--", account});
  }
}

bool Permissions::exist_dorvex_group() const {
  std::ifstream in(options_.group_file);
  if (!in) return false;
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.find(options_.group) == std::string::npos) continue;
    for (const char* account : {"mysql", "mssql", "postgres", "mongodb"}) {
      if (line.find(account) != std::string::npos) found = true;
    }
  }
  return found;
}

std::optional<int> Permissions::get_perm_number(const std::string& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    log_data("Can't get permissions number");
    return std::nullopt;
  }
  // Octal digits become decimal ones: 0775 gives 7*100 + 7*10 + 5 = 775. The mask drops the sticky
  // bit, which is why chmod asks is_sticky separately.
  unsigned mode = st.st_mode & 0777;
  return static_cast<int>((mode >> 6 & 7) * 100 + (mode >> 3 & 7) * 10 + (mode & 7));
}

std::optional<std::string> Permissions::get_group_name(const std::string& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    log_data("Can't get permissions group name");
    return std::nullopt;
  }
  // Null when the group id has no entry, as with a deleted group. The name is copied because the
  // entry lives in storage that later calls may overwrite.
  struct group* entry = ::getgrgid(st.st_gid);
  if (!entry) {
    log_data("Can't get permissions group name");
    return std::nullopt;
  }
  return std::string(entry->gr_name);
}

void Permissions::set_group_name(const std::string& path, const std::string& group) {
  refuse_root(path);
  run({"chgrp", "-h", "--", group, path});
}

void Permissions::chmod(int digits, const std::string& path, bool force) {
  refuse_root(path);
  // 775 lets the group write and is sent as "1775"; 755 lets neither write and is sent as "755".
  // The early return needs both the digits and the sticky bit to match.
  const bool sticky = lets_others_write(digits);
  if (!force && get_perm_number(path) == digits && is_sticky(path) == sticky) return;
  char text[8];
  std::snprintf(text, sizeof text, sticky ? "1%03d" : "%03d", digits);
  run({"chmod", "--", text, path});
}

void Permissions::grant_access_x_all_user(const std::string& path) {
  auto digits = get_perm_number(path);
  // Comes before the root check, so a "/" that others can already read and traverse returns
  // quietly instead of raising. Otherwise 750 becomes 755, the other bits staying as they are.
  if (digits && *digits >= 100 && *digits <= 777 && (*digits % 10 == 5 || *digits % 10 == 7)) return;
  refuse_root(path);
  for (const char* change : {"o+x", "o+r"}) run({"chmod", "--", change, path});
}

void Permissions::try_set_owner_parent_folder(const std::string& account, const std::string& file_path) {
  // The slash after the area's name in the test below means the folder must lie beneath the area:
  // for a file directly in the area, the folder is the area itself and is refused.
  std::string folder = std::filesystem::path(file_path).parent_path().string();
  try {
    refuse_root(folder);
    // Only a folder made for one operation inside the private area, and only that folder: the
    // account gets the place to write its one backup, not the agent's tree.
    if (folder.find("/" + std::string(PRIVATE_AREA_NAME) + "/") == std::string::npos)
      throw Error(app_output("REFUSE_ROOT_PATH", folder));
    run({"chown", "-h", "--", account, folder});
  } catch (const std::exception& e) {
    log_data(app_output("FAILED_SET_OWNER", account, folder));
  }
}

void Permissions::try_with_full_access_folder(const std::function<void()>& action, const std::string& working_dir) {
  try {
    action();
  } catch (const std::exception&) {
    log_data("Failed execute command. Try run command with grant 777 permissions.");
    // Forced, so chmod runs even when the mode already reads as 777. The action must bear being
    // run twice; a failure of this chmod or of the second run goes to the caller.
    chmod(777, working_dir, /*force=*/true);
    action();
  }
}

}  // namespace dorvex
