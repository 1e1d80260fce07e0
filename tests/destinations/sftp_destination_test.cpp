// The FTP kind as the agent builds it from a destination record (documents included), against a
// private sshd and vsftpd: which adapter each protocol gets, every operation of the SFTP adapter,
// the logins a record can ask for, the pinned fingerprint and the fingerprint-only test, and a
// dropped connection that costs one attempt only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "core/errors.h"
#include "destinations/destination.h"
#include "destinations/ftp/ftp_destination.h"
#include "destinations/ftp/ftp_kind.h"
#include "destinations/ftp/sftp_destination.h"
#include "destinations/local_transfer.h"
#include "support/ftp_kind_record.h"
#include "support/real_servers.h"
#include "support/ssh_keys.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::KeyFolder;
using testing::read_text;
using testing::SshServer;
using testing::write_text;

// A record of the FTP kind, and the adapter the agent builds from it.
struct FtpRecord : testing::FtpKindRecord {
  std::unique_ptr<DestinationAdapter> adapter() const { return Destination().get_destination_instance(record()); }
};

TEST(FtpKindFactory, EachProtocolGetsItsAdapterWithTheRecordsFolder) {
  struct Case {
    std::string protocol, ssl_mode, path;
    bool sftp;
    std::string folder;
  };
  const Case cases[] = {
      {"ftp", "", "backups", false, "/backups/"},       {"FTP", "Explicit", "a/b/", false, "/a/b/"},
      {"ftp", "Implicit", "", false, ""},              {"sftp", "", "", true, ""},
      {"SFTP", "Explicit", "/srv/x", true, "/srv/x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.ssl_mode);
    FtpRecord r;
    r.protocol = c.protocol;
    r.ssl_mode = c.ssl_mode;
    r.path = c.path;
    auto adapter = r.adapter();
    if (c.sftp) {
      auto* sftp = dynamic_cast<SftpDestination*>(adapter.get());
      ASSERT_NE(sftp, nullptr);
      EXPECT_EQ(sftp->folder(), c.folder);
    } else {
      auto* ftp = dynamic_cast<FtpDestination*>(adapter.get());
      ASSERT_NE(ftp, nullptr);
      EXPECT_EQ(ftp->folder(), c.folder);
    }
  }
}

TEST(FtpKindFactory, TheLoginFollowsTheAuthenticationMethod) {
  FtpDestinationSettings s;
  s.destination_host = "h";
  s.destination_port = 2222;
  s.destination_user = "u";
  s.destination_password = "secret";
  s.ssh_private_key = "KEY";
  s.server_fingerprint = std::string(32, 'a');

  s.s_ftp_authentication_method = "Password";
  SftpLogin login = sftp_login_of(s);
  EXPECT_EQ(login.password, "secret");
  EXPECT_FALSE(login.key_login);
  EXPECT_EQ(login.private_key, "");
  EXPECT_EQ(login.port, 2222);
  EXPECT_EQ(login.expected_fingerprint, "") << "pinned without VerifyServerFingerprint";
  EXPECT_EQ(login.known_hosts_file, "") << "not the tunnels' file";

  s.s_ftp_authentication_method = "PublicKey";
  s.verify_server_fingerprint = true;
  login = sftp_login_of(s);
  EXPECT_TRUE(login.key_login);
  EXPECT_EQ(login.private_key, "KEY");
  EXPECT_EQ(login.key_passphrase, "secret");
  EXPECT_EQ(login.password, "") << "a key login never falls back to the password";
  EXPECT_EQ(login.expected_fingerprint, std::string(32, 'a'));
}

// One sshd for the suite; it also accepts SHA-1 "ssh-rsa" so that its RSA host key (the one a
// fingerprint is about) is usable by libssh2 1.10.
SshServer* ssh_server = nullptr;

class SftpDestinationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::skip_reason_without({"/usr/sbin/sshd", "ssh-keygen", "puttygen"}).empty()) return;
    ssh_server = new SshServer(SshServer::Options{true});
  }
  static void TearDownTestSuite() {
    delete ssh_server;
    ssh_server = nullptr;
  }
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"/usr/sbin/sshd", "ssh-keygen", "puttygen"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    fs::create_directories(local());
  }

  FtpRecord password_record(const std::string& sub) {
    FtpRecord r;
    r.port = ssh_server->port();
    r.user = ssh_server->user();
    r.password = ssh_server->password();
    r.path = folder(sub);
    return r;
  }
  // A fresh folder below the server's files folder (absolute, as SFTP sees it); not created.
  std::string folder(const std::string& sub) {
    return ssh_server->files_dir() + "/" + sub + "_" + std::to_string(counter_++);
  }
  std::string local() const { return temp.path() + "/local/"; }
  std::string local_file(const std::string& name, std::size_t size) {
    std::mt19937 gen(static_cast<unsigned>(size));
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    write_text(local() + name, data);
    return data;
  }
  static std::string fingerprint_bytes(const std::string& colon_hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < colon_hex.size(); i += 3) {
      bytes += static_cast<char>(std::stoi(colon_hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }

  testing::TempAppDir app;  // the known-hosts file lives here
  testing::TempDir temp;
  KeyFolder keys;
  int counter_ = 0;
};

TEST_F(SftpDestinationTest, EveryOperationIntoFolderLevelsThatDoNotExistYet) {
  FtpRecord r = password_record("round");
  const std::string base = r.path;
  r.path += "/a/b";
  const std::string data = local_file("db.zip", 3 * 1024 * 1024 + 77);
  auto destination = r.adapter();
  destination->connect();

  EXPECT_FALSE(destination->send_backup_to_destination(local(), "db.zip"));
  EXPECT_EQ(read_text(base + "/a/b/db.zip"), data);
  EXPECT_EQ(destination->get_uploaded_file_size("db.zip", std::nullopt), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(destination->get_file_names_placed_at_destination(), std::vector<std::string>{"db.zip"});
  EXPECT_TRUE(destination->is_file_exist("db.zip", std::nullopt));
  EXPECT_FALSE(destination->is_file_exist("db.zi", std::nullopt));

  fs::create_directories(temp.path() + "/back");
  destination->download_file("db.zip", temp.path() + "/back", std::nullopt);
  EXPECT_EQ(read_text(temp.path() + "/back/db.zip"), data);

  // A temporary upload name of another run is never listed as a backup.
  write_text(base + "/a/b/" + std::string(TEMPORARY_UPLOAD_PREFIX) + "old.zip-0a0b", "partial");
  EXPECT_EQ(destination->get_file_names_placed_at_destination(), std::vector<std::string>{"db.zip"});

  destination->delete_file("db.zip", std::nullopt);
  EXPECT_FALSE(fs::exists(base + "/a/b/db.zip"));
  EXPECT_THROW(destination->delete_file("db.zip", std::nullopt), DestinationFileDoesNotExist);
  destination->close_connection();
  destination->close_connection();  // twice is fine

  // The destination test sends its file and removes it again, on a session of its own.
  write_text(local() + "test_file_1.txt", "Test string");
  destination->test_destination(local(), "test_file_1.txt");
  EXPECT_EQ(destination->get_file_names_placed_at_destination(), std::vector<std::string>{});
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(base + "/a/b")) on_disk.push_back(entry.path().filename());
  EXPECT_EQ(on_disk, std::vector<std::string>{std::string(TEMPORARY_UPLOAD_PREFIX) + "old.zip-0a0b"});

  // The server's key went to the known-hosts file the SSH tunnels use.
  EXPECT_NE(app.read_file("ssh_known_hosts").find("[127.0.0.1]:" + std::to_string(ssh_server->port())),
            std::string::npos);
}

TEST_F(SftpDestinationTest, NamesFromOutsideNeverLeaveTheFolder) {
  FtpRecord r = password_record("names");
  local_file("x.zip", 10);
  auto destination = r.adapter();
  for (const std::string name : {"../x.zip", "..", "/etc/x.zip", "in/x.zip", ""}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(destination->send_backup_to_destination(local(), name), Error);
    EXPECT_THROW(destination->is_file_exist(name, std::nullopt), Error);
    EXPECT_THROW(destination->delete_file(name, std::nullopt), Error);
  }
  // The bad names were refused before the folder was made.
  EXPECT_FALSE(fs::exists(r.path));
}

TEST_F(SftpDestinationTest, KeyLoginsUseThePasswordAsPassphraseAndNeverAsPassword) {
  struct Case {
    std::string name;
    std::string key_file;  // "" = no key in the record
    std::string passphrase_in_record;
    bool authorized;
    std::string error;  // "" = logs in
  };
  const std::string ppk2 = keys.putty_key("v2", "ed25519", 2, "pp two");
  const std::string ppk3 = keys.putty_key("v3", "ed25519", 3, "pp three");
  const std::string openssh = keys.openssh_key("os", "ed25519", "");
  const std::string stranger = keys.openssh_key("stranger", "ed25519", "");
  for (const std::string& path : {ppk2, ppk3, openssh}) {
    ssh_server->authorize_key(keys.public_line(path, path == ppk2 ? "pp two" : path == ppk3 ? "pp three" : ""));
  }
  const Case cases[] = {
      {"PPK v2 Ed25519, aes256-cbc", ppk2, "pp two", true, ""},
      {"PPK v3 Ed25519, Argon2id", ppk3, "pp three", true, ""},
      {"OpenSSH Ed25519", openssh, "", true, ""},
      {"PPK with a wrong passphrase", ppk2, "pp wrong", true, "HMAC mismatch (bad passphrase?)"},
      // The record's password is the account's real password: a key login must not use it.
      {"a key the server does not know", stranger, ssh_server->password(), false, "refused the login"},
      {"no key at all", "", ssh_server->password(), false, "neither a PuTTY key file nor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpRecord r = password_record("keys");
    r.method = "PublicKey";
    r.key_text = c.key_file.empty() ? "" : read_text(c.key_file);
    r.password = c.passphrase_in_record;
    local_file("k.zip", 100);
    auto destination = r.adapter();
    try {
      destination->connect();
      destination->send_backup_to_destination(local(), "k.zip");
      EXPECT_EQ(c.error, "") << "logged in";
      EXPECT_TRUE(fs::exists(r.path + "/k.zip"));
    } catch (const Error& error) {
      EXPECT_NE(c.error, "") << error.what();
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find(ssh_server->password()), std::string::npos) << error.what();
    }
  }
}

TEST_F(SftpDestinationTest, APinnedFingerprintIsCheckedBeforeTheLoginAndTheTestAnswersIt) {
  const std::string expected = ssh_server->rsa_host_key_md5();
  ASSERT_EQ(expected.size(), 16u * 3 - 1) << expected;
  std::string other = fingerprint_bytes(expected);
  other[0] = static_cast<char>(other[0] ^ 1);

  FtpRecord r = password_record("pinned");
  // The fingerprint-only test logs in to nothing: a wrong password does not matter.
  r.password = "not the password";
  EXPECT_EQ(r.adapter()->test_sftp_destination(), expected);
  // An FTP or FTPS destination asks the same of the SSH server at its host and port.
  r.protocol = "ftp";
  r.ssl_mode = "Explicit";
  EXPECT_EQ(r.adapter()->test_sftp_destination(), expected);

  struct Case {
    std::string name;
    bool verify;
    std::string stored;
    std::string password;
    std::string error;
  };
  const Case cases[] = {
      {"right fingerprint", true, fingerprint_bytes(expected), ssh_server->password(), ""},
      {"wrong fingerprint, not verified", false, other, ssh_server->password(), ""},
      {"wrong fingerprint, verified", true, other, "a wrong password, never tried",
       "Fingerprint from the server is not equal the fingerprint in destination settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpRecord pinned = password_record("pinned");
    pinned.verify_fingerprint = c.verify;
    pinned.fingerprint_bytes = c.stored;
    pinned.password = c.password;
    try {
      pinned.adapter()->connect();
      EXPECT_EQ(c.error, "") << "connected";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
      EXPECT_NE(c.error, "");
    }
  }
}

TEST_F(SftpDestinationTest, ADroppedConnectionCostsOneAttempt) {
  FtpRecord r = password_record("dropped");
  const std::string data = local_file("db.zip", 1000);
  auto destination = r.adapter();
  destination->connect();
  destination->send_backup_to_destination(local(), "db.zip");
  ssh_server->drop_sessions();

  EXPECT_THROW(destination->get_uploaded_file_size("db.zip", std::nullopt), Error);
  // The next attempt, as the callers' guard makes it, works on a new connection.
  EXPECT_EQ(destination->get_uploaded_file_size("db.zip", std::nullopt), 1000);
  EXPECT_TRUE(destination->is_file_exist("db.zip", std::nullopt));
}

}  // namespace
}  // namespace dorvex
