// A private application directory for one test: created under /tmp, selected through
// DORVEX_APP_DIR for this process and the programs it starts, removed (with its contents) at the end.
#pragma once

#include <string>

namespace dorvex::testing {

class TempAppDir {
 public:
  // Creates <dir>/logs/ and a 16-character secret.key (mode 0600) unless told otherwise.
  explicit TempAppDir(bool with_secret_key = true);
  ~TempAppDir();
  TempAppDir(const TempAppDir&) = delete;
  TempAppDir& operator=(const TempAppDir&) = delete;

  // The directory, ending in "/".
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

  void write_file(const std::string& name, const std::string& content) const;
  std::string read_file(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_env_;
  bool had_previous_env_ = false;
};

// A fresh empty directory under /tmp, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dorvex::testing
