// A private temporary folder (mode 0700, made by mkdtemp under a parent that is created when
// missing), removed with everything in it when the owner goes. For the script files the agent
// writes and runs.
#pragma once

#include <string>

namespace dorvex {

class ScopedTempFolder {
 public:
  // A fresh folder "<parent>/<prefix>XXXXXX"; throws Error when it cannot be made.
  explicit ScopedTempFolder(const std::string& parent, const std::string& prefix = "scripts_");
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dorvex
