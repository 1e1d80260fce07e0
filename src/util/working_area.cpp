/*
 * Checks, claims and fills folders that a root process can use without other users swapping parts
 * of the path. A path is walked level by level, with owners, modes and links judged, before
 * anything is made in it. Claiming a working folder then makes missing levels, checks again, sets
 * the sticky bit where needed and leaves a mark that later claims recognise. The private area is
 * built on a claimed folder, and operation folders and new files are created relative to an open
 * folder descriptor. Refusals travel as optional reason texts until a public function throws them.
 */
#include "util/working_area.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

// Bounds one walk: a link that points to itself would otherwise keep putting its own name back in
// the queue.
constexpr int kMaxLinks = 32;
constexpr int kMaxNameTries = 100;

// Folders no working folder may be: giving one to the group, or filling it with backups, would
// harm the system. Those marked as trees refuse everything below them too.
struct SystemFolder {
  std::string_view path;
  bool tree;
};
// An added entry needs the array size raised as well.
constexpr std::array<SystemFolder, 27> kSystemFolders{{
    {"/", false},          {"/bin", true},       {"/boot", true},      {"/dev", true},
    {"/etc", true},        {"/home", false},     {"/lib", true},       {"/lib32", true},
    {"/lib64", true},      {"/libx32", true},    {"/media", false},    {"/mnt", false},
    {"/opt", false},       {"/proc", true},      {"/root", false},     {"/run", false},
    {"/sbin", true},       {"/srv", false},      {"/sys", true},       {"/tmp", false},
    {"/usr", true},        {"/var", false},      {"/var/lib", false},  {"/var/log", false},
    {"/var/tmp", false},   {"/var/spool", false}, {"/var/cache", false},
}};

// Entries the agent itself puts in a working folder, the script folders of earlier versions, and
// the one a fresh file system brings.
constexpr std::array<std::string_view, 5> kOwnEntries{WORKING_FOLDER_MARK, PRIVATE_AREA_NAME, "scripts", "script",
                                                      "lost+found"};

std::string errno_text(int error) { return std::strerror(error); }

// Empty parts vanish, so "/a//b/" gives "a" and "b"; "." and ".." are kept for the walk to
// interpret.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The parent of "/a" and of "/" is "/", so ".." at the root stays there.
std::string parent_of(const std::string& folder) {
  const auto slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Why one existing level may not be trusted. check_mode off: the level's own mode is not judged
// (a working folder that the agent is about to make sticky).
std::optional<std::string> level_reason(const std::string& shown, const struct stat& st, bool check_mode) {
  if (!S_ISDIR(st.st_mode)) return "\"" + shown + "\" is not a folder";
  if (st.st_uid != 0) return "\"" + shown + "\" belongs to the user id " + std::to_string(st.st_uid);
  // In a sticky folder other users may add entries but cannot rename or remove root's. Mode 1777
  // therefore passes, while 0777 and 0775 are refused.
  if (check_mode && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "\"" + shown + "\" may be changed by other users";
  return std::nullopt;
}

// Walks the path from "/", following links only where root made them. *resolved is the folder
// reached (the missing levels appended as they are). Judges the last level's mode only when
// check_last_mode is set.
std::optional<std::string> walk(const std::string& folder, bool check_last_mode, std::string* resolved) {
  if (folder.empty() || folder.front() != '/') return "\"" + folder + "\" is not an absolute path";
  std::deque<std::string> todo;
  for (auto& part : components(folder)) todo.push_back(std::move(part));
  std::string current = "/";
  int links = 0;
  struct stat st {};
  if (::lstat("/", &st) != 0) return "\"/\": " + errno_text(errno);
  // The root is the last level only when the path names nothing below it; otherwise its mode is
  // judged in any case.
  if (auto reason = level_reason("/", st, !todo.empty() || check_last_mode)) return reason;
  bool missing = false;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      current = parent_of(current);
      continue;
    }
    std::string next = join(current, name);
    if (missing) {
      current = next;
      continue;
    }
    // lstat shows a link itself, so its owner is checked before its target is followed.
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return "\"" + next + "\": " + errno_text(errno);
      // Everything from here on is made by root inside a trusted folder.
      missing = true;
      current = next;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0) return "\"" + next + "\" is a link that belongs to the user id " + std::to_string(st.st_uid);
      if (++links > kMaxLinks) return "\"" + folder + "\" has too many links";
      // Some file systems, /proc among them, report size 0 for a link, hence the fallback length.
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
      if (length < 0) return "\"" + next + "\": " + errno_text(errno);
      target.resize(static_cast<std::size_t>(length));
      auto parts = components(target);
      // The target's parts go ahead of what is left. If /data links to /srv/d, the path /data/x
      // continues as srv, d, x from "/"; a relative target continues from the folder that holds
      // the link.
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (!target.empty() && target.front() == '/') current = "/";
      continue;
    }
    if (auto reason = level_reason(next, st, !todo.empty() || check_last_mode)) return reason;
    current = next;
  }
  if (resolved) *resolved = current;
  return std::nullopt;
}

bool is_system_folder(const std::string& resolved) {
  for (const SystemFolder& system : kSystemFolders) {
    if (resolved == system.path) return true;
    // The slash test stops "/usrlocal" from counting as part of "/usr", while "/usr/local"
    // matches. "/opt/x" is allowed, as "/opt" is not a tree.
    if (system.tree && resolved.size() > system.path.size() && resolved.compare(0, system.path.size(), system.path) == 0 &&
        resolved[system.path.size()] == '/')
      return true;
  }
  return false;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The first entry of the folder that the agent did not put there; nothing when there is none.
// A folder holding the agent's mark is the agent's whatever else it holds.
std::optional<std::string> foreign_entry(const std::string& folder, std::string* error) {
  // An empty result also stands for a failed open, so the caller has to look at *error first. The
  // owning pointer closes the folder on the early returns.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    *error = "\"" + folder + "\": " + errno_text(errno);
    return std::nullopt;
  }
  std::optional<std::string> foreign;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name == WORKING_FOLDER_MARK) {
      struct stat st {};
      const std::string mark = join(folder, std::string(name));
      // The mark counts only as a regular file owned by root; a link or another user's file of
      // that name does not settle the question, and the scan goes on.
      if (::lstat(mark.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) return std::nullopt;
    }
    bool own = false;
    for (std::string_view known : kOwnEntries) own = own || name == known;
    // The scan continues after a foreign entry because readdir has no fixed order and the mark may
    // still come.
    if (!own && !foreign) foreign = std::string(name);
  }
  return foreign;
}

// Trailing slashes have to go: with "area/" the system would follow a final link despite
// O_NOFOLLOW.
UniqueFd open_folder(const std::string& path) {
  return UniqueFd(::open(without_trailing_slashes(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

[[noreturn]] void refuse(const std::string& folder, const std::string& reason) {
  throw WorkingFolderRefused(app_output("WORKING_FOLDER_REFUSED", folder, reason));
}

// mkdir of every missing level: parents 0755, the folder itself with mode. Exact modes, whatever
// the umask. A level that appears meanwhile is left to the checks that follow.
void make_missing_levels(const std::string& folder, mode_t mode) {
  std::string current;
  const auto parts = components(folder);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    current += "/" + parts[i];
    const mode_t level_mode = i + 1 == parts.size() ? mode : 0755;
    // Only a level made here gets its mode set; one that exists answers EEXIST and keeps the mode
    // it has.
    if (::mkdir(current.c_str(), level_mode) == 0) {
      ::chmod(current.c_str(), level_mode);
    } else if (errno != EEXIST) {
      throw Error(app_output("CREATE_DIRECTORY_FAILED", current, errno_text(errno)));
    }
  }
}

}  // namespace

// Unlike working_folder_refusal, this judges the mode of the last level too, so a folder at 0775
// fails here until it is sticky.
std::optional<std::string> untrusted_reason(const std::string& folder) {
  return walk(folder, /*check_last_mode=*/true, nullptr);
}

std::optional<std::string> working_folder_refusal(const std::string& folder) {
  std::string resolved;
  if (auto reason = walk(folder, /*check_last_mode=*/false, &resolved)) return reason;
  // The comparison uses the resolved path, so a link that leads to /etc is refused under its real
  // name.
  if (is_system_folder(resolved)) return "\"" + resolved + "\" is a system folder";
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) != 0) {
    // A folder that does not exist yet has no contents to object to and can be created.
    if (errno == ENOENT) return std::nullopt;
    return "\"" + resolved + "\": " + errno_text(errno);
  }
  std::string error;
  auto foreign = foreign_entry(resolved, &error);
  if (!error.empty()) return error;
  if (foreign) return "\"" + resolved + "\" already holds \"" + *foreign + "\", which the agent did not put there";
  return std::nullopt;
}

// Can be repeated on the same folder: a mark already in place is accepted, and the checks run
// again each time.
void claim_working_folder(const std::string& folder) {
  if (auto reason = working_folder_refusal(folder)) refuse(folder, *reason);
  make_missing_levels(without_trailing_slashes(folder), 0775);
  // Checked again: a level someone else made between the check and the mkdir is refused here.
  if (auto reason = working_folder_refusal(folder)) refuse(folder, *reason);
  // O_NOFOLLOW is left out because the working folder may itself be a link that the walk accepted.
  // Owner and mode are then read from the open descriptor, so they describe the folder that is
  // changed below.
  UniqueFd dir(::open(without_trailing_slashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) refuse(folder, errno_text(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) refuse(folder, errno_text(errno));
  if (st.st_uid != 0) refuse(folder, "it belongs to the user id " + std::to_string(st.st_uid));
  // Sets the sticky bit only where group or others may write: 0775 becomes 1775, and 0755 stays as
  // it is.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0 &&
      ::fchmod(dir.get(), (st.st_mode & 07777) | S_ISVTX) != 0)
    refuse(folder, errno_text(errno));
  UniqueFd mark(::openat(dir.get(), std::string(WORKING_FOLDER_MARK).c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  // EEXIST means the name is already taken, as after an earlier claim.
  if (!mark.valid() && errno != EEXIST) refuse(folder, errno_text(errno));
  // This comes last because only now can a group-writable folder pass the full check.
  if (auto reason = untrusted_reason(folder)) refuse(folder, *reason);
}

std::string private_area(const std::string& working_folder) {
  claim_working_folder(working_folder);
  const std::string area = without_trailing_slashes(working_folder) + "/" + std::string(PRIVATE_AREA_NAME);
  // Mode 0711 lets other users pass through to a known name but not list the area.
  if (::mkdir(area.c_str(), 0711) != 0 && errno != EEXIST)
    throw Error(app_output("CREATE_DIRECTORY_FAILED", area, errno_text(errno)));
  UniqueFd dir = open_folder(area);
  // Either error can be the answer to a link or a plain file in this place, so both get the same
  // readable reason.
  if (!dir.valid()) refuse(area, errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : errno_text(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) refuse(area, errno_text(errno));
  if (st.st_uid != 0) refuse(area, "it belongs to the user id " + std::to_string(st.st_uid));
  // Covers an area that already existed with another mode and one whose mode the umask reduced,
  // such as 0700 under umask 077.
  if ((st.st_mode & 07777) != 0711 && ::fchmod(dir.get(), 0711) != 0) refuse(area, errno_text(errno));
  return area + "/";
}

// Tries the plain name first, then "name_1" up to "name_99". An existing folder is never reused,
// so a returned path belongs to a folder made by this call.
std::string make_operation_folder(const std::string& area, std::string_view name) {
  UniqueFd parent = open_folder(area);
  if (!parent.valid()) throw Error(app_output("CREATE_DIRECTORY_FAILED", area, errno_text(errno)));
  const std::string base(name);
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    const std::string candidate = attempt == 0 ? base : base + "_" + std::to_string(attempt);
    // Creating relative to the open parent keeps all tries in the same folder even if the path to
    // it is changed meanwhile.
    if (::mkdirat(parent.get(), candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      throw Error(app_output("CREATE_DIRECTORY_FAILED", join(without_trailing_slashes(area), candidate), errno_text(errno)));
    }
    UniqueFd made(::openat(parent.get(), candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.valid()) ::fchmod(made.get(), 0700);
    return join(without_trailing_slashes(area), candidate) + "/";
  }
  throw Error(app_output("CREATE_DIRECTORY_FAILED", join(without_trailing_slashes(area), base), errno_text(EEXIST)));
}

UniqueFd create_new_file(const std::string& path, mode_t mode) {
  const std::string clean = without_trailing_slashes(path);
  const auto slash = clean.find_last_of('/');
  // "file" is created in ".", "/file" in "/", and "/a/b/file" in "/a/b". The folder is opened by
  // itself so that O_NOFOLLOW covers its last level, which the flag on the file would not.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
  const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) throw Error(app_output("FAILED_OPEN_FILE", path, errno_text(errno)));
  // O_EXCL makes any existing entry of that name an error, a link included. The umask may trim the
  // mode at this point, so it is set again on the open file.
  UniqueFd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) throw Error(app_output("FAILED_OPEN_FILE", path, errno_text(errno)));
  ::fchmod(file.get(), mode);
  return file;
}

UniqueFd replace_with_new_file(const std::string& path, mode_t mode) {
  // unlink removes a link itself and not its target, and a name that is already absent is fine. If
  // the name reappears before the creation, that call fails and nothing is overwritten.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw Error(app_output("FAILED_OPEN_FILE", path, errno_text(errno)));
  return create_new_file(path, mode);
}

void write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw Error(app_output("FAILED_WRITE_FILE", path, errno_text(errno)));
    }
    // write may take only part of the data: with 4 of 10 bytes written, the next round sends the
    // remaining 6.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace dorvex
