#include "support/ssh_keys.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/real_servers.h"

namespace dorvex::testing {

namespace {

void run_checked(const std::vector<std::string>& argv) {
  std::string out;
  if (run_program(argv, &out) != 0) throw std::runtime_error(argv[0] + " failed: " + out);
}

}  // namespace

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

KeyFolder::KeyFolder() {
  std::string pattern = "/tmp/dorvex_keys_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

KeyFolder::~KeyFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string KeyFolder::passphrase_file(const std::string& passphrase) {
  std::string path = dir_ + "/passphrase";
  write_text(path, passphrase.empty() ? "" : passphrase + "\n");
  return path;
}

std::string KeyFolder::putty_key(const std::string& name, const std::string& type, int version,
                                 const std::string& passphrase, const std::string& extra_param) {
  std::string path = dir_ + "/" + name + ".ppk";
  std::vector<std::string> argv = {"puttygen", "-t", type};
  if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
  argv.insert(argv.end(), {"--ppk-param", "version=" + std::to_string(version)});
  if (!extra_param.empty()) argv.insert(argv.end(), {"--ppk-param", extra_param});
  argv.insert(argv.end(), {"-C", "key " + name, "-o", path, "--new-passphrase", passphrase_file(passphrase)});
  run_checked(argv);
  return path;
}

std::string KeyFolder::openssh_key(const std::string& name, const std::string& type, const std::string& passphrase,
                                   bool pem) {
  std::string path = dir_ + "/" + name;
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name, "-f", path};
  if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
  if (pem) argv.insert(argv.end(), {"-m", "PEM"});
  run_checked(argv);
  return path;
}

std::string KeyFolder::public_line(const std::string& path, const std::string& passphrase) {
  std::string out;
  int rc = path.size() > 4 && path.compare(path.size() - 4, 4, ".ppk") == 0
               ? run_program({"puttygen", path, "-O", "public-openssh", "--old-passphrase", passphrase_file(passphrase)},
                             &out)
               : run_program({"ssh-keygen", "-y", "-P", passphrase, "-f", path}, &out);
  if (rc != 0) throw std::runtime_error("public key of " + path + ": " + out);
  return out;
}

}  // namespace dorvex::testing
