#include "restore/downloaded_file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "util/digests.h"

namespace dorvex {

namespace {

// Whether the file at path holds exactly the recorded bytes. A link or anything but a regular
// file never does.
bool matches(const std::string& path, const StoredFileDigest& recorded) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size != recorded.size) return false;
  return get_sha256_for_file(path) == recorded.sha256;
}

}  // namespace

bool check_downloaded_file(LocalDB& db, const StoredFileKey& key, const std::string& local_path) {
  return log_call(
      LogContract::Method, "check_downloaded_file",
      [&] {
        const std::optional<StoredFileDigest> recorded = db.get_backup_file_digest(key);
        if (!recorded) {
          std::ostringstream text;
          text << "No digest is recorded for the downloaded file " << key
               << " (uploaded by another agent or before digests were kept): it is not checked";
          log_data(text.str());
          return false;
        }
        if (matches(local_path, *recorded)) return true;
        // unlink removes a link itself, never what it points to.
        if (::unlink(local_path.c_str()) != 0 && errno != ENOENT) {
          log_data("Failed to remove the altered download " + local_path);
        }
        throw Error(app_output("DOWNLOAD_DIGEST_MISMATCH", key.file_name));
      },
      key, local_path);
}

}  // namespace dorvex
