#include "dbms/mysql_config_file.h"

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

namespace dorvex {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw Error(app_output("MYSQL_CONFIG_WRITE_FAILED", path, reason));
}

// A new file (never an existing one, never through a link) holding text.
void create_with(const std::string& path, const std::string& text, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) fail(path, std::strerror(errno));
  ::fchmod(fd.get(), mode);  // not narrowed by the umask
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string reason = std::strerror(errno);
      ::unlink(path.c_str());
      fail(path, reason);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || fd.reset() != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(path.c_str());
    fail(path, reason);
  }
}

}  // namespace

std::string read_mysql_config_file(const std::string& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "it cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_mysql_config_file(const std::string& path, const std::string& text, const std::string& keep_first_copy) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  const std::string current = read_mysql_config_file(path);
  if (exists && !keep_first_copy.empty() && !fs::exists(fs::symlink_status(keep_first_copy, error)))
    create_with(keep_first_copy, current, 0644);
  // The file a link names is the one edited (Debian: my.cnf -> /etc/alternatives/my.cnf -> ...).
  const std::string target = exists ? fs::canonical(path, error).string() : path;
  if (error) fail(path, error.message());
  struct stat info {};
  const mode_t mode = exists && ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
  const std::string temporary = target + ".dorvex-new";
  ::unlink(temporary.c_str());  // a leftover of an interrupted edit (unlink never follows a link)
  create_with(temporary, text, mode);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    fail(target, reason);
  }
}

}  // namespace dorvex
