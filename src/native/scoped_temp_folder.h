// A private temporary folder (mode 0700, made by mkdtemp in a trusted folder: util/working_area.h),
// removed with everything in it, never through a link, when the owner goes. For the script files
// the agent writes and runs.
#pragma once

#include <string>

namespace dorvex {

class ScopedTempFolder {
 public:
  // A fresh folder "<parent>/<prefix>XXXXXX"; throws WorkingFolderRefused when parent is not
  // trusted (it may be missing: then mkdtemp fails), Error when the folder cannot be made.
  explicit ScopedTempFolder(const std::string& parent, const std::string& prefix = "scripts_");
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dorvex
