// Key files made at test time by the real puttygen and ssh-keygen, in a private temporary folder
// removed with the object.
#pragma once

#include <string>

namespace dorvex::testing {

class KeyFolder {
 public:
  KeyFolder();
  ~KeyFolder();
  KeyFolder(const KeyFolder&) = delete;
  KeyFolder& operator=(const KeyFolder&) = delete;

  const std::string& dir() const { return dir_; }
  // A PuTTY key file: type "rsa" or "ed25519", version 2 or 3, passphrase "" for none; extra
  // puttygen --ppk-param values (e.g. "kdf=argon2i") when not empty. Returns its path.
  std::string putty_key(const std::string& name, const std::string& type, int version, const std::string& passphrase,
                        const std::string& extra_param = "");
  // An OpenSSH key by ssh-keygen ("rsa" or "ed25519"); pem: the PKCS#1 PEM form. Returns its path.
  std::string openssh_key(const std::string& name, const std::string& type, const std::string& passphrase,
                          bool pem = false);
  // The OpenSSH public key line of a key file made above.
  std::string public_line(const std::string& path, const std::string& passphrase);

 private:
  std::string passphrase_file(const std::string& passphrase);
  std::string dir_;
};

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

}  // namespace dorvex::testing
