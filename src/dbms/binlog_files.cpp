/*
 * Turns index text into names, a name into a checked path, and a path into a new copy. The
 * functions share no state: a line from the index goes through binlog_file_path, and its result is
 * the source for copy_binlog_file. The path check works on text alone, so the type of the file on
 * disk is checked only when the copy opens it.
 */
#include "dbms/binlog_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "util/strings.h"

namespace dorvex {

namespace fs = std::filesystem;

std::vector<std::string> read_binlog_index(const std::string& index_path) {
  std::ifstream in(index_path, std::ios::binary);
  if (!in) throw Error(app_output("BINLOG_INDEX_UNREADABLE", index_path));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Error(app_output("BINLOG_INDEX_UNREADABLE", index_path));
  std::vector<std::string> lines;
  for (const std::string& line : split_lines(text.str())) {
    std::string name = trim_white_space(line);
    if (!name.empty()) lines.push_back(std::move(name));
  }
  return lines;
}

std::optional<std::string> last_binlog_in_index(const std::string& index_path) {
  std::vector<std::string> lines = read_binlog_index(index_path);
  if (lines.empty()) return std::nullopt;
  return lines.back();
}

std::string binlog_file_path(const std::string& folder, const std::string& listed) {
  const fs::path base = fs::path(folder).lexically_normal();
  // Normalising "/logs/" keeps the last slash, while the parent of "/logs/x" is "/logs"; the slash
  // must go or the comparison below would refuse every name. A bare "/" stays.
  std::string base_text = base.string();
  while (base_text.size() > 1 && base_text.back() == '/') base_text.pop_back();
  // "Starts with the folder" counts whole path components: "/logs-old/x" is not under "/logs".
  const bool under_folder = listed.size() > base_text.size() && listed.compare(0, base_text.size(), base_text) == 0 &&
                            (listed[base_text.size()] == '/' || base_text == "/");
  // With folder "/logs", "./bin.01" becomes "/logs/bin.01" and passes; "../etc/x" becomes
  // "/etc/x", whose parent is "/etc", and is refused.
  const fs::path candidate = (under_folder ? fs::path(listed) : fs::path(base_text + "/" + listed)).lexically_normal();
  // A NUL would end the path early in open(), so the file opened would differ from the path
  // checked here.
  if (listed.empty() || listed.find('\0') != std::string::npos || candidate.parent_path() != fs::path(base_text) ||
      !candidate.has_filename() || candidate.filename() == "." || candidate.filename() == "..")
    throw Error(app_output("BINLOG_NAME_OUTSIDE_FOLDER", listed, base_text));
  return candidate.string();
}

std::int64_t copy_binlog_file(const std::string& source, const std::string& target) {
  // The type is tested on the open descriptor, so the file tested is the file read, even if the
  // path is replaced meanwhile.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
    throw Error(app_output("BINLOG_FILE_NOT_AVAILABLE", source));
  // O_EXCL makes the target this call's own file, so removing it after a failure cannot delete an
  // earlier copy.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) throw Error(app_output("BINLOG_COPY_FAILED", source, target, std::strerror(errno)));
  std::int64_t copied = 0;
  bool use_copy_range = true;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = -1;
    if (use_copy_range) {
      // Null offsets advance both file positions, so the read and write fallback can go on where
      // this left off. A 2.5 GiB file needs at least three calls, then one returning 0.
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        use_copy_range = false;
        continue;
      }
    } else {
      n = ::read(in.get(), buffer, sizeof buffer);
      // write() may take only part of the block. A real error sets n to -1 and leaves errno for
      // the shared branch below.
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          n = -1;
          break;
        }
        done += w;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before unlink(), which may change errno.
      const std::string reason = std::strerror(errno);
      ::unlink(target.c_str());
      throw Error(app_output("BINLOG_COPY_FAILED", source, target, reason));
    }
    if (n == 0) break;
    copied += n;
  }
  // Some file systems report a failed write only at close, so the copy counts as done only after
  // this.
  if (out.reset() != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(target.c_str());
    throw Error(app_output("BINLOG_COPY_FAILED", source, target, reason));
  }
  return copied;
}

}  // namespace dorvex
