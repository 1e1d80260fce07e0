#include "dbms/folder_tree_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/files.h"

namespace dorvex {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw Error(app_output("FOLDER_COPY_FAILED", path, reason));
}

void copy_tree(const std::string& source, const std::string& target, bool link_files) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(source, error))) fail(source, "it is not a folder");
  if (::mkdir(target.c_str(), 0700) != 0) fail(target, std::strerror(errno));
  try {
    for (fs::recursive_directory_iterator it(source, error), end; it != end; it.increment(error)) {
      if (error) fail(source, error.message());
      const fs::path relative = fs::relative(it->path(), source);
      const std::string to = (fs::path(target) / relative).string();
      const fs::file_status status = it->symlink_status();
      if (fs::is_directory(status)) {
        if (::mkdir(to.c_str(), 0700) != 0) fail(to, std::strerror(errno));
      } else if (fs::is_regular_file(status)) {
        if (link_files && ::link(it->path().c_str(), to.c_str()) == 0) continue;
        if (!fs::copy_file(it->path(), to, fs::copy_options::none, error)) fail(to, error.message());
      } else {
        fail(it->path().string(), "it is not a plain file or folder");
      }
    }
    if (error) fail(source, error.message());
  } catch (...) {
    remove_path(target);
    throw;
  }
}

}  // namespace

void link_folder_tree(const std::string& source, const std::string& target) { copy_tree(source, target, true); }

void move_folder(const std::string& source, const std::string& target) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(target, error))) fail(target, std::strerror(EEXIST));
  if (::rename(source.c_str(), target.c_str()) == 0) return;
  if (errno != EXDEV) fail(source, std::strerror(errno));
  copy_tree(source, target, false);
  remove_path(source);
}

void link_file(const std::string& source, const std::string& target) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(source, error))) fail(source, "it is not a plain file");
  if (::link(source.c_str(), target.c_str()) == 0) return;
  if (errno == EEXIST) fail(target, std::strerror(errno));
  if (!fs::copy_file(source, target, fs::copy_options::none, error)) fail(target, error.message());
}

}  // namespace dorvex
