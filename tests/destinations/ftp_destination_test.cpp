// The FTP and FTPS side of the FTP kind against a real vsftpd in each mode: the protocol choice,
// the round trip through the adapter (folder levels, temporary name and rename, SIZE type,
// listing, download, delete), refused names, certificate trust, and an upload cut off midway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/errors.h"
#include "destinations/ftp/ftp_destination.h"
#include "destinations/ftp/ftp_protocol.h"
#include "destinations/ftp/ftp_session.h"
#include "destinations/ftp/ftp_trust.h"
#include "destinations/local_transfer.h"
#include "support/ftp_server.h"
#include "support/loopback_port.h"
#include "support/real_servers.h"
#include "support/server_process.h"
#include "support/temp_app_dir.h"
#include "test_files.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::FtpServer;
using testing::FtpServerMode;
using namespace std::chrono_literals;

TEST(FtpProtocolChoice, FollowsProtocolAndSslMode) {
  struct Case {
    std::string protocol;
    std::optional<std::string> ssl_mode;
    std::string expected;
  };
  const Case cases[] = {
      {"ftp", "Implicit", "ftp_implicit"}, {"ftp", "Explicit", "ftp_explicit"}, {"ftp", "None", "ftp"},
      {"ftp", std::nullopt, "ftp"},        {"ftp", "explicit", "ftp"},          {"sftp", "Explicit", "sftp"},
      {"FTP", "Implicit", "sftp"},         {"", std::nullopt, "sftp"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> mode;
    if (c.ssl_mode) mode = *c.ssl_mode;
    EXPECT_EQ(c.expected, ftp_protocol_name(choose_ftp_protocol(c.protocol, mode)))
        << c.protocol << " / " << c.ssl_mode.value_or("(absent)");
  }
}

using testing::payload;
using testing::read_file;
using testing::write_file;

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The command that came right before the first `command` ("" when none).
std::string command_before(const std::vector<std::string>& commands, const std::string& command) {
  auto it = std::find(commands.begin(), commands.end(), command);
  if (it == commands.end() || it == commands.begin()) return "";
  return *(it - 1);
}

// The transfer type in force when `command` was sent: the last TYPE before it ("" when none).
std::string type_at(const std::vector<std::string>& commands, const std::string& command) {
  auto it = std::find(commands.begin(), commands.end(), command);
  std::string type;
  for (auto c = commands.begin(); c != it; ++c) {
    if (c->starts_with("TYPE ")) type = *c;
  }
  return it == commands.end() ? "(never sent)" : type;
}

FtpProtocol protocol_of(FtpServerMode mode) {
  switch (mode) {
    case FtpServerMode::Explicit: return FtpProtocol::FtpExplicit;
    case FtpServerMode::Implicit: return FtpProtocol::FtpImplicit;
    default: return FtpProtocol::Ftp;
  }
}

class FtpFixture {
 protected:
  void start(FtpServerMode mode, long max_rate = 0) {
    server = std::make_unique<FtpServer>(mode, max_rate);
    fs::create_directories(local());
  }
  // Makes the server's self-signed certificate trusted for 127.0.0.1.
  void trust_server() {
    fs::create_directories(app.file("ftps-trust"));
    fs::copy_file(server->certificate_file(), app.file("ftps-trust/127.0.0.1.pem"));
  }
  FtpEndpoint endpoint(FtpServerMode mode) const {
    return {"127.0.0.1", server->port(), server->user(), server->password(), protocol_of(mode)};
  }
  std::string local() const { return temp.path() + "/local/"; }

  testing::TempAppDir app;
  testing::TempDir temp;
  std::unique_ptr<FtpServer> server;
};

class FtpModes : public FtpFixture, public ::testing::TestWithParam<FtpServerMode> {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"vsftpd", "openssl"}); !reason.empty()) GTEST_SKIP() << reason;
    start(GetParam());
    if (GetParam() != FtpServerMode::Plain) trust_server();
  }
};

// Every operation in each mode, on the server's own port (never 21), into a folder a/b of which
// no level exists yet.
TEST_P(FtpModes, RoundTripThroughNewFolderLevels) {
  const std::string data = payload(5 * 1024 * 1024 + 123);
  write_file(local() + "db.zip", data);
  FtpDestination destination(endpoint(GetParam()), "a/b");
  destination.connect();

  EXPECT_FALSE(destination.send_backup_to_destination(local(), "db.zip"));
  EXPECT_EQ(data, read_file(server->root() + "/a/b/db.zip"));
  EXPECT_EQ(std::vector<std::string>{"db.zip"}, entries(server->root() + "/a/b"));  // no temporary left
  EXPECT_EQ(static_cast<std::int64_t>(data.size()), destination.get_uploaded_file_size("db.zip", std::nullopt));
  EXPECT_EQ(std::vector<std::string>{"db.zip"}, destination.get_file_names_placed_at_destination());
  EXPECT_TRUE(destination.is_file_exist("db.zip", std::nullopt));
  EXPECT_FALSE(destination.is_file_exist("db.zi", std::nullopt));

  fs::create_directories(temp.path() + "/back");
  destination.download_file("db.zip", temp.path() + "/back", std::nullopt);
  EXPECT_EQ(data, read_file(temp.path() + "/back/db.zip"));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(temp.path() + "/back/db.zip").permissions() & fs::perms::all);

  destination.delete_file("db.zip", std::nullopt);
  EXPECT_FALSE(fs::exists(server->root() + "/a/b/db.zip"));
  EXPECT_THROW(destination.delete_file("db.zip", std::nullopt), DestinationFileDoesNotExist);

  // A second upload finds both levels and creates nothing.
  destination.send_backup_to_destination(local(), "db.zip");
  destination.close_connection();

  const auto commands = server->received_commands();
  EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "MKD a"));
  EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "MKD b"));
  EXPECT_EQ("RNFR " + std::string(TEMPORARY_UPLOAD_PREFIX) + "db.zip", command_before(commands, "RNTO db.zip"));
  EXPECT_EQ("TYPE I", type_at(commands, "SIZE db.zip"));
  // One session: one login for all of it.
  EXPECT_EQ(1, std::count_if(commands.begin(), commands.end(), [](auto& c) { return c.starts_with("USER "); }));
  const bool tls = GetParam() != FtpServerMode::Plain;
  EXPECT_EQ(tls, std::count(commands.begin(), commands.end(), "PROT P") > 0);
  EXPECT_EQ(GetParam() == FtpServerMode::Explicit, std::count(commands.begin(), commands.end(), "AUTH TLS") > 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpModes,
                         ::testing::Values(FtpServerMode::Plain, FtpServerMode::Explicit, FtpServerMode::Implicit),
                         [](const auto& info) {
                           switch (info.param) {
                             case FtpServerMode::Explicit: return std::string("Explicit");
                             case FtpServerMode::Implicit: return std::string("Implicit");
                             default: return std::string("Plain");
                           }
                         });

class FtpPlain : public FtpFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"vsftpd"}); !reason.empty()) GTEST_SKIP() << reason;
    start(FtpServerMode::Plain);
  }
};

TEST_F(FtpPlain, TextFileSizeIsAskedInAsciiType) {
  write_file(local() + "notes.txt", "line one\nline two\n");
  FtpDestination destination(endpoint(FtpServerMode::Plain), "");
  destination.send_backup_to_destination(local(), "notes.txt");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(18, destination.get_uploaded_file_size("notes.txt", std::nullopt));
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());  // libcurl's header lines go nowhere
  EXPECT_EQ("TYPE A", type_at(server->received_commands(), "SIZE notes.txt"));
  EXPECT_TRUE(fs::exists(server->root() + "/notes.txt"));  // "" is the login folder
}

TEST_F(FtpPlain, NamesLeavingTheFolderAreRefusedBeforeAnythingIsSent) {
  write_file(local() + "db.zip", "x");
  FtpDestination destination(endpoint(FtpServerMode::Plain), "/backups/");
  for (const std::string name : {"../db.zip", "/etc/passwd", "a/../../b", "", "db.zip\r\nDELE x", "a//b"}) {
    try {
      destination.send_backup_to_destination(local(), name);
      ADD_FAILURE() << "accepted: " << name;
    } catch (const Error& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find("name")) << error.what();
    }
    EXPECT_THROW(destination.download_file(name, local(), std::nullopt), Error) << name;
    EXPECT_THROW(FtpSession(endpoint(FtpServerMode::Plain)).remove("/backups/", name), Error) << name;
  }
  const auto commands = server->received_commands();
  EXPECT_TRUE(commands.empty()) << commands.front();
  EXPECT_THROW(destination.get_uploaded_file_size("../db.zip", std::nullopt), Error);
}

TEST_F(FtpPlain, WrongPasswordFailsWithoutShowingIt) {
  FtpEndpoint wrong = endpoint(FtpServerMode::Plain);
  wrong.password = "not the s3cret pw";
  FtpSession session(wrong);
  try {
    session.connect();
    FAIL() << "logged in with a wrong password";
  } catch (const Error& error) {
    const std::string text = error.what();
    EXPECT_NE(std::string::npos, text.find("log in")) << text;
    EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
  }
}

TEST_F(FtpPlain, FailedDownloadLeavesNoFileAndNeverOverwrites) {
  FtpDestination destination(endpoint(FtpServerMode::Plain), "");
  EXPECT_THROW(destination.download_file("missing.zip", local(), std::nullopt), Error);
  EXPECT_FALSE(fs::exists(local() + "missing.zip"));

  write_file(server->root() + "/db.zip", "stored");
  write_file(local() + "db.zip", "mine");
  EXPECT_THROW(destination.download_file("db.zip", local(), std::nullopt), Error);
  EXPECT_EQ("mine", read_file(local() + "db.zip"));
}

// The server goes away while the data flows: a clear error, nothing under the final name, the
// temporary file removed once the server is back, and the next attempt completes.
TEST(FtpDroppedTransfer, LeavesNothingUnderTheNameAndRetrySucceeds) {
  if (auto reason = testing::skip_reason_without({"vsftpd"}); !reason.empty()) GTEST_SKIP() << reason;
  testing::TempDir temp;
  FtpServer server(FtpServerMode::Plain, 2 * 1024 * 1024);
  const std::string data = payload(6 * 1024 * 1024);
  write_file(temp.path() + "/db.zip", data);
  FtpDestination destination({"127.0.0.1", server.port(), server.user(), server.password(), FtpProtocol::Ftp}, "");

  const std::string temporary = server.root() + "/" + std::string(TEMPORARY_UPLOAD_PREFIX) + "db.zip";
  std::atomic<bool> dropped = false;
  std::thread dropper([&] {
    for (int i = 0; i < 500 && !dropped; ++i) {
      std::error_code ignored;
      if (fs::file_size(temporary, ignored) > 512 * 1024 && !ignored) {
        server.drop_sessions();
        dropped = true;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  std::string failure;
  try {
    destination.send_backup_to_destination(temp.path(), "db.zip");
  } catch (const Error& error) {
    failure = error.what();
  }
  dropper.join();
  ASSERT_TRUE(dropped) << "the upload was not caught midway";
  EXPECT_NE(std::string::npos, failure.find("failed to upload \"db.zip\"")) << failure;
  EXPECT_FALSE(fs::exists(server.root() + "/db.zip"));
  EXPECT_FALSE(fs::exists(temporary));

  destination.send_backup_to_destination(temp.path(), "db.zip");
  EXPECT_EQ(data, read_file(server.root() + "/db.zip"));
}

class FtpsTrust : public FtpFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"vsftpd", "openssl"}); !reason.empty()) GTEST_SKIP() << reason;
    start(FtpServerMode::Explicit);
  }
};

TEST_F(FtpsTrust, SelfSignedCertificateIsRefusedUnlessTrustedForThatHost) {
  FtpSession untrusted(endpoint(FtpServerMode::Explicit));
  try {
    untrusted.connect();
    FAIL() << "a self-signed certificate was accepted";
  } catch (const Error& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("certificate")) << error.what();
  }
  // Another host's trust file changes nothing.
  fs::create_directories(app.file("ftps-trust"));
  fs::copy_file(server->certificate_file(), app.file("ftps-trust/localhost.pem"));
  EXPECT_THROW(FtpSession(endpoint(FtpServerMode::Explicit)).connect(), Error);

  trust_server();
  FtpSession trusted(endpoint(FtpServerMode::Explicit));
  EXPECT_NO_THROW(trusted.connect());
}

TEST_F(FtpsTrust, TrustFileOthersCanWriteIsRefused) {
  trust_server();
  ::chmod(app.file("ftps-trust/127.0.0.1.pem").c_str(), 0664);
  try {
    FtpSession(endpoint(FtpServerMode::Explicit)).connect();
    FAIL() << "a group-writable trust file was used";
  } catch (const Error& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("trusted certificate file")) << error.what();
  }
  EXPECT_FALSE(is_trust_file_host("../etc/ssl/x"));
  EXPECT_FALSE(is_trust_file_host(".hidden"));
  EXPECT_TRUE(is_trust_file_host("Backup-1.example.com"));
}

// A server that lists full paths: no name matches exactly, so nothing "exists" and a delete
// reports the file as missing (the caller then forgets it rather than deleting something else).
TEST(FtpFullPathListing, NoNameExistsAndDeleteReportsMissing) {
  if (auto reason = testing::skip_reason_without({"python3"}); !reason.empty()) GTEST_SKIP() << reason;
  testing::TempDir temp;
  const int port = testing::free_loopback_port();
  const pid_t pid = testing::spawn({"python3", std::string(DORVEX_SOURCE_DIR) + "/tests/destinations/full_path_ftp.py",
                                    std::to_string(port), "db.zip"},
                                   temp.path() + "/server.log");
  struct Stop {
    pid_t pid;
    ~Stop() { testing::stop_process(pid); }
  } stop{pid};
  for (int i = 0; i < 200 && !testing::port_accepts(port); ++i) std::this_thread::sleep_for(20ms);

  FtpDestination destination({"127.0.0.1", port, "u", "p", FtpProtocol::Ftp}, "/backups/");
  EXPECT_EQ(std::vector<std::string>{"/backups/db.zip"}, destination.get_file_names_placed_at_destination());
  EXPECT_FALSE(destination.is_file_exist("db.zip", std::nullopt));
  EXPECT_THROW(destination.delete_file("db.zip", std::nullopt), DestinationFileDoesNotExist);
}

}  // namespace
}  // namespace dorvex
