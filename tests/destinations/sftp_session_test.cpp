// The SFTP session against the private sshd: logins with every key form, the pinned
// fingerprint and the known-hosts rule, folder creation, uploads that never leave a partial file
// under the final name, and names that would leave the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <random>

#include "core/errors.h"
#include "destinations/ftp/sftp_session.h"
#include "destinations/ftp/ssh_fingerprint.h"
#include "native/ssh_connect.h"
#include "support/real_servers.h"
#include "support/ssh_keys.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::KeyFolder;
using testing::read_text;
using testing::SshServer;
using testing::write_text;

// Two servers for the whole suite: OpenSSH as configured by default, and one that also accepts
// SHA-1 "ssh-rsa" signatures (what libssh2 1.10 needs for RSA host and user keys).
SshServer* modern_server = nullptr;
SshServer* legacy_server = nullptr;

class SftpSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::skip_reason_without({"/usr/sbin/sshd", "ssh-keygen", "puttygen"}).empty()) return;
    modern_server = new SshServer();
    legacy_server = new SshServer(SshServer::Options{true});
  }
  static void TearDownTestSuite() {
    delete modern_server;
    delete legacy_server;
    modern_server = legacy_server = nullptr;
  }
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"/usr/sbin/sshd", "ssh-keygen", "puttygen"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }

  SftpLogin login(const SshServer& server) const {
    SftpLogin l;
    l.host = "127.0.0.1";
    l.port = server.port();
    l.user = server.user();
    l.password = server.password();
    l.known_hosts_file = keys_.dir() + "/known_hosts";
    return l;
  }

  // The server's RSA host key fingerprint as ssh-keygen prints it ("MD5:aa:...").
  static std::string rsa_fingerprint_by_ssh_keygen(const SshServer& server) {
    std::string out;
    EXPECT_EQ(testing::run_program({"ssh-keygen", "-l", "-E", "md5", "-f", server.rsa_host_key_file()}, &out), 0);
    std::size_t start = out.find("MD5:");
    return out.substr(start, out.find(' ', start) - start);
  }

  std::string folder(const SshServer& server, const std::string& sub) const {
    std::string path = server.files_dir() + "/" + sub + "_" + std::to_string(counter_++);
    return path;
  }

  std::string random_file(std::size_t size) const {
    std::string path = keys_.dir() + "/upload_" + std::to_string(counter_++);
    std::mt19937 gen(static_cast<unsigned>(size));
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    write_text(path, data);
    return path;
  }

  mutable KeyFolder keys_;
  mutable int counter_ = 0;
};

TEST_F(SftpSessionTest, EveryKeyFormLogsInWhereTheServerAcceptsItsSignature) {
  struct Form {
    const char* name;
    std::function<std::string(KeyFolder&)> make;  // returns the key file's path
    std::string passphrase;
    bool rsa;
  };
  const std::vector<Form> forms = {
      {"PPK v2 RSA, no encryption", [](KeyFolder& k) { return k.putty_key("a", "rsa", 2, ""); }, "", true},
      {"PPK v2 RSA, aes256-cbc", [](KeyFolder& k) { return k.putty_key("b", "rsa", 2, "pw b"); }, "pw b", true},
      {"PPK v2 Ed25519", [](KeyFolder& k) { return k.putty_key("c", "ed25519", 2, ""); }, "", false},
      {"PPK v2 Ed25519, aes256-cbc", [](KeyFolder& k) { return k.putty_key("d", "ed25519", 2, "pw d"); }, "pw d", false},
      {"PPK v3 RSA, Argon2id", [](KeyFolder& k) { return k.putty_key("e", "rsa", 3, "pw e"); }, "pw e", true},
      {"PPK v3 Ed25519, Argon2id", [](KeyFolder& k) { return k.putty_key("f", "ed25519", 3, "pw f"); }, "pw f", false},
      {"OpenSSH RSA", [](KeyFolder& k) { return k.openssh_key("g", "rsa", ""); }, "", true},
      {"OpenSSH Ed25519 with passphrase", [](KeyFolder& k) { return k.openssh_key("h", "ed25519", "pw h"); }, "pw h",
       false},
      {"PEM RSA", [](KeyFolder& k) { return k.openssh_key("i", "rsa", "", true); }, "", true},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    std::string path = form.make(keys_);
    std::string public_line = keys_.public_line(path, form.passphrase);
    for (SshServer* server : {legacy_server, modern_server}) {
      server->authorize_key(public_line);
      SftpLogin l = login(*server);
      l.password = "not the password";
      l.private_key = read_text(path);
      l.key_passphrase = form.passphrase;
      const bool expected = server == legacy_server || !form.rsa;
      SCOPED_TRACE(server == legacy_server ? "server accepting ssh-rsa" : "default server");
      try {
        SftpSession session(l);
        EXPECT_TRUE(expected) << "logged in";
        EXPECT_NO_THROW(session.list(server->files_dir()));
      } catch (const Error& error) {
        EXPECT_FALSE(expected) << error.what();
        EXPECT_NE(std::string(error.what()).find("refused the login"), std::string::npos) << error.what();
      }
    }
  }
}

TEST_F(SftpSessionTest, FoldersUploadsListingSizeDownloadAndRemoval) {
  SftpSession session(login(*modern_server));
  const std::string base = folder(*modern_server, "round");
  const std::string target = base + "/a/b/";
  session.create_folders(target);
  session.create_folders(target);  // existing levels are fine
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));

  const std::string local = random_file(5 * 1024 * 1024 + 123);
  session.upload_file(local, target, "db.zip");
  EXPECT_EQ(session.file_size(target, "db.zip"), 5u * 1024 * 1024 + 123);
  EXPECT_EQ(session.list(target), std::vector<std::string>{"db.zip"});
  EXPECT_EQ(read_text(base + "/a/b/db.zip"), read_text(local));

  // A second upload of the same name replaces the file.
  const std::string second = random_file(1000);
  session.upload_file(second, target, "db.zip");
  EXPECT_EQ(read_text(base + "/a/b/db.zip"), read_text(second));
  EXPECT_EQ(session.list(target), std::vector<std::string>{"db.zip"});

  const std::string downloaded = keys_.dir() + "/downloaded";
  session.download(target, "db.zip", downloaded);
  EXPECT_EQ(read_text(downloaded), read_text(second));
  struct stat st {};
  ASSERT_EQ(::stat(downloaded.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing local file is never overwritten; a missing remote file leaves no local file.
  EXPECT_THROW(session.download(target, "db.zip", downloaded), Error);
  EXPECT_EQ(read_text(downloaded), read_text(second));
  EXPECT_THROW(session.download(target, "missing.zip", keys_.dir() + "/missing"), Error);
  EXPECT_FALSE(fs::exists(keys_.dir() + "/missing"));

  session.remove(target, "db.zip");
  EXPECT_TRUE(session.list(target).empty());
  EXPECT_THROW(session.remove(target, "db.zip"), Error);
  // The server's key was recorded on first use.
  EXPECT_NE(read_text(keys_.dir() + "/known_hosts").find("[127.0.0.1]:" + std::to_string(modern_server->port())),
            std::string::npos);
}

TEST_F(SftpSessionTest, AnInterruptedUploadLeavesNothingUnderTheFinalName) {
  SftpSession session(login(*modern_server));
  const std::string target = folder(*modern_server, "interrupted");
  session.create_folders(target);
  session.upload_file(random_file(100), target, "kept.zip");
  const std::string kept = read_text(target + "/kept.zip");

  for (const std::string name : {"new.zip", "kept.zip"}) {
    SCOPED_TRACE(name);
    std::size_t sent = 0;
    ByteSource failing = [&](char* buffer, std::size_t size) -> std::size_t {
      if (sent >= 3 * 1024 * 1024) throw Error("disk read failed");
      std::fill(buffer, buffer + size, 'x');
      sent += size;
      return size;
    };
    EXPECT_THROW(session.upload(failing, target, name), Error);
    // Only the earlier complete file, unchanged; no temporary file left behind.
    EXPECT_EQ(session.list(target), std::vector<std::string>{"kept.zip"});
    EXPECT_EQ(read_text(target + "/kept.zip"), kept);
  }
}

TEST_F(SftpSessionTest, NamesThatWouldLeaveTheFolderAreRefusedBeforeAnythingIsSent) {
  SftpSession session(login(*modern_server));
  const std::string target = folder(*modern_server, "names");
  session.create_folders(target + "/inner");
  const std::string local = random_file(10);
  for (const std::string name : {"../escape.zip", "..", ".", "/etc/escape.zip", "inner/x.zip", ""}) {
    SCOPED_TRACE(name);
    try {
      session.upload_file(local, target + "/inner", name);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("would leave the destination folder"), std::string::npos)
          << error.what();
    }
    EXPECT_THROW(session.remove(target + "/inner", name), Error);
  }
  EXPECT_THROW(session.create_folders(target + "/../up"), Error);
  EXPECT_EQ(session.list(target), std::vector<std::string>{"inner"});
  EXPECT_TRUE(session.list(target + "/inner").empty());
}

TEST_F(SftpSessionTest, PinnedFingerprintIsCheckedBeforeTheLogin) {
  const std::string expected = rsa_fingerprint_by_ssh_keygen(*legacy_server);
  ASSERT_EQ(expected.size(), 3u + 16 * 3) << expected;
  EXPECT_EQ(get_fingerprint_from_server("127.0.0.1", legacy_server->port()), expected);
  const auto parts = parse_finger_print(expected);
  ASSERT_EQ(parts.size(), 16u);
  std::string stored;
  for (const auto& p : parts) stored += p;
  EXPECT_EQ(fingerprint_for_answer(parts), expected.substr(4));

  SftpLogin right = login(*legacy_server);
  right.expected_fingerprint = stored;
  SftpSession session(right);
  EXPECT_EQ(session.host_key_fingerprint(), expected);

  std::string upper = stored;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  std::string other = stored;
  other[0] = other[0] == '0' ? '1' : '0';
  for (const std::string& wrong : {other, upper, expected.substr(4)}) {
    SCOPED_TRACE(wrong);
    SftpLogin l = login(*legacy_server);
    l.password = "a wrong password, never tried";
    l.expected_fingerprint = wrong;
    try {
      SftpSession refused(l);
      ADD_FAILURE() << "connected";
    } catch (const FingerprintMismatch& error) {
      EXPECT_EQ(std::string(error.what()).rfind(
                    "Fingerprint from the server is not equal the fingerprint in destination settings", 0),
                0u)
          << error.what();
      EXPECT_EQ(wrong == other, std::string(error.what()).find("32 lower-case") == std::string::npos)
          << error.what();
    }
  }
}

TEST_F(SftpSessionTest, ServerWithoutAnRsaHostKeyItCanUseCannotBePinned) {
  SftpLogin l = login(*modern_server);
  l.expected_fingerprint = std::string(32, 'a');
  try {
    SftpSession session(l);
    ADD_FAILURE() << "connected";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("offers no RSA host key"), std::string::npos) << error.what();
  }
  EXPECT_THROW(get_fingerprint_from_server("127.0.0.1", modern_server->port()), Error);
}

TEST_F(SftpSessionTest, AChangedHostKeyIsRefused) {
  for (SshServer* server : {modern_server, legacy_server}) {
    SftpLogin l = login(*server);
    l.known_hosts_file = keys_.dir() + "/changed_" + std::to_string(server->port());
    // Record the server's key, then swap in another key of the same types for it.
    { SftpSession first(l); }
    std::string recorded = read_text(l.known_hosts_file);
    std::string key_type = recorded.substr(recorded.find(' ') + 1);
    key_type = key_type.substr(0, key_type.find(' '));
    std::string other = keys_.public_line(
        keys_.openssh_key("other" + std::to_string(server->port()), key_type == "ssh-rsa" ? "rsa" : "ed25519", ""),
        "");
    write_text(l.known_hosts_file, "[127.0.0.1]:" + std::to_string(server->port()) + " " + other);
    EXPECT_THROW(SftpSession refused(l), HostKeyRefused) << key_type;
  }
}

}  // namespace
}  // namespace dorvex
