#include "support/temp_app_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/deployment.h"

namespace dorvex::testing {

namespace {

std::string make_temp_dir(const char* pattern) {
  std::string templ = std::string("/tmp/") + pattern;
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ + "/";
}

}  // namespace

TempAppDir::TempAppDir(bool with_secret_key) : path_(make_temp_dir("dorvex-app-XXXXXX")) {
  const char* old = std::getenv(std::string(APP_DIR_ENV).c_str());
  if (old) {
    had_previous_env_ = true;
    previous_env_ = old;
  }
  setenv(std::string(APP_DIR_ENV).c_str(), path_.c_str(), 1);
  std::filesystem::create_directories(path_ + "logs");
  if (with_secret_key) {
    write_file(std::string(SECRET_KEY_FILE_NAME), "k3Y-for-tests-16");
    chmod(file(std::string(SECRET_KEY_FILE_NAME)).c_str(), 0600);
  }
}

TempAppDir::~TempAppDir() {
  if (had_previous_env_) {
    setenv(std::string(APP_DIR_ENV).c_str(), previous_env_.c_str(), 1);
  } else {
    unsetenv(std::string(APP_DIR_ENV).c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempAppDir::write_file(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ + name, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path_ + name);
}

std::string TempAppDir::read_file(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir() : path_(make_temp_dir("dorvex-test-XXXXXX")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace dorvex::testing
