#include "destinations/ftp/ftp_trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/app_output.h"
#include "core/deployment.h"
#include "core/errors.h"
#include "util/working_area.h"

namespace dorvex {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw Error(app_output("FTPS_TRUST_FILE_REFUSED", path, reason));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_trust_file_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> ftps_trust_file(std::string_view host) {
  if (!is_trust_file_host(host)) return std::nullopt;
  std::string file_name;
  for (char c : host) file_name += lower(c);
  const std::string folder = app_path(FTPS_TRUST_FOLDER_NAME);
  const std::string path = folder + "/" + file_name + ".pem";
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    refuse(path, std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) refuse(path, "not a regular file");
  if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse(path, "it must belong to root and be writable by nobody else");
  }
  if (auto reason = untrusted_reason(folder)) refuse(path, *reason);
  return path;
}

}  // namespace dorvex
