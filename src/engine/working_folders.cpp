/*
 * Brings paths into one normal form, fixes the working folder at construction, and makes and
 * removes the folders that operations work in. An operation's temporary folder is made in the
 * private area of the working folder, under a name built from the operation, the id and a local
 * time stamp. Removal goes through remove_temp_resource, which waits on the given clock between
 * attempts, so a call can block for more than a minute.
 */
#include "engine/working_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "config/agent_settings.h"
#include "core/app_output.h"
#include "core/app_names.h"
#include "core/errors.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "util/working_area.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

constexpr int REMOVE_ATTEMPTS = 5;
constexpr std::chrono::seconds REMOVE_RETRY_WAIT{15};

std::string time_stamp(Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.wall_now());
  std::tm local{};
  ::localtime_r(&now, &local);
  // The stamp is ten digits and a terminator, so 16 bytes suffice: 5 March, 14:07:09 gives
  // "0305140709".
  char text[16];
  std::strftime(text, sizeof text, "%m%d%H%M%S", &local);
  return text;
}

// Ids come from the service; they name one folder and never a path.
std::string one_path_element(std::string text) {
  for (char& c : text)
    if (c == '/' || c == '\0') c = '_';
  // These two names hold no slash, so the loop above lets them through, yet they would name the
  // folder itself or its parent.
  if (text == "." || text == "..") text = "_";
  return text;
}

}  // namespace

std::string get_correct_path(std::string_view path) {
  if (path == "/") return "/";
  // Blanks matter only when the text is nothing but blanks; otherwise they stay part of the path.
  // "//a/b//" gives "/a/b/".
  const auto first = path.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto start = path.find_first_not_of('/');
  // Only slashes, such as "///", mean the root.
  if (start == std::string_view::npos) return "/";
  const auto end = path.find_last_not_of('/');
  return "/" + std::string(path.substr(start, end - start + 1)) + "/";
}

std::string current_working_folder() {
  const auto& configured = agent_settings().working_directory;
  std::string folder = configured ? get_correct_path(*configured) : std::string();
  return folder.empty() ? std::string(config::DEFAULT_ROOT_WORK_DIR) : folder;
}

// Members are initialised in declaration order, so options_ has taken over the argument before
// files_ reads it. Reading the moved-from parameter there instead would be wrong.
WorkingFolders::WorkingFolders(Permissions& permissions, Clock& clock, WorkingFoldersOptions options)
    : permissions_(permissions),
      clock_(clock),
      options_(std::move(options)),
      files_(options_.files ? *options_.files : system_file_system()) {
  working_folder_ = options_.working_folder.empty() ? current_working_folder() : get_correct_path(options_.working_folder);
}

void WorkingFolders::create_directory(const std::string& path, mode_t mode) {
  log_call(LogContract::Method, "WorkingFolders.create_directory", [&] {
    const std::string folder = get_correct_path(path);
    if (folder.empty()) throw Error(app_output("DIRECTORY_DOES_NOT_EXIST", path));
    struct stat st {};
    // A directory that already exists is left as it is; mode applies only to levels created below.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    // Root makes folders only where nobody else can swap a level for a link.
    if (auto reason = untrusted_reason(folder)) throw WorkingFolderRefused(app_output("WORKING_FOLDER_REFUSED", folder, *reason));
    // Each missing level gets the mode itself, not the process's umask of it.
    fs::path partial;
    for (const auto& part : fs::path(folder)) {
      partial /= part;
      // The trailing "/" of the normal form makes the path's last element empty, and levels that
      // exist are skipped.
      if (part.empty() || fs::exists(fs::symlink_status(partial))) continue;
      // EEXIST means that something else made this level after the check above, which is accepted.
      if (files_.make_folder(partial.string(), mode) != 0 && errno != EEXIST)
        throw Error(app_output("CREATE_DIRECTORY_FAILED", partial.string(), std::strerror(errno)));
      ::chmod(partial.c_str(), mode);
    }
  }, path);
}

std::string WorkingFolders::create_sub_directory(const std::string& base, const std::string& name) {
  std::string folder = base;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/" + one_path_element(name);
  create_directory(folder);
  return folder;
}

std::string WorkingFolders::create_temp_dir(const std::optional<std::string>& id, std::string_view operation) {
  return log_call(LogContract::Method, "WorkingFolders.create_temp_dir", [&] {
    // The clock is read once, so both uses of the stamp agree: operation "b" with id "42" gives
    // "b_42_0305140709", without an id "b_unknown_job_0305140709_0305140709".
    const std::string stamp = time_stamp(clock_);
    const std::string owner = id && !id->empty() ? one_path_element(*id) : "unknown_job_" + stamp;
    const std::string name = one_path_element(std::string(operation)) + "_" + owner + "_" + stamp;
    try {
      return make_operation_folder(private_area(working_folder_), name);
    } catch (const std::exception& e) {
      // A run must not go on into a folder that is not there: the caller reports this failure.
      log_error(e, app_output("ERROR_CREATING_TEMP_DIR"));
      throw;
    }
  }, id, operation);
}

void WorkingFolders::remove_temp_resource(const std::string& path) {
  log_call(LogContract::Method, "WorkingFolders.remove_temp_resource", [&] {
    if (!log_settings().rm_temp_files) return;
    // Normalising first also catches spellings of the root such as "/tmp/..".
    if (path.empty() || fs::path(path).lexically_normal() == "/") return;
    for (int attempt = 1;; ++attempt) {
      try {
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present and gets removed.
        if (!fs::exists(fs::symlink_status(path))) return;
        // Through descriptors, never following a link: a run folder swapped for a link loses the
        // link, not what it points to.
        files_.remove_path(path);
        if (!fs::exists(fs::symlink_status(path))) return;
        // Thrown inside the try, so leftovers take the same wait and retry as an I/O error.
        throw Error(app_output("REMOVE_TEMP_FAILED", path));
      } catch (const std::exception&) {
        // The wait comes before the attempt check, so the last failure waits too: five failures
        // take 5 x 15 = 75 seconds before the error reaches the caller.
        clock_.sleep_for(REMOVE_RETRY_WAIT);
        if (attempt == REMOVE_ATTEMPTS) throw;
      }
    }
  }, path);
}

void WorkingFolders::clear_all_files_in_folder(const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
  // The names are collected first because deleting entries while a directory iterator is running
  // leaves it unspecified what the iterator still returns.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder, error)) entries.push_back(entry.path().string());
  for (const auto& entry : entries) remove_temp_resource(entry);
}

}  // namespace dorvex
