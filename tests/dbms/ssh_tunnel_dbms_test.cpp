// The adapters through an SSH tunnel: a connection record with UseSsh reaches the private MariaDB
// through the private sshd for each command, and the tunnel's helper is gone when the call ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "dbms/dbms.h"
#include "support/process_table.h"
#include "support/real_servers.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using nlohmann::json;

class SshTunnelDbmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = testing::skip_reason_without(
        {"mariadb-install-db", "mariadbd", "mysql", "mysqldump", "/usr/sbin/sshd", "ssh-keygen", "openssl"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    db_ = std::make_unique<testing::MariaDbServer>();
    ssh_ = std::make_unique<testing::SshServer>();
  }
  // A stored connection: passwords in their stored form, the database host as the sshd sees it.
  // "localhost" would make the mysql client use a local socket that does not exist here, so only a
  // command that really goes through the tunnel (to 127.0.0.1 and its port) reaches the server.
  json record(const std::string& ssh_password) const {
    return json{{"ServerType", "mariadb"},
                {"Host", "localhost"},
                {"Port", db_->port()},
                {"User", testing::MariaDbServer::kUser},
                {"Password", *encrypt_string(testing::MariaDbServer::kPassword)},
                {"UseSsh", true},
                {"SshHost", "127.0.0.1"},
                {"SshPort", ssh_->port()},
                {"SshLocalMappedPort", 0},
                {"SshUser", ssh_->user()},
                {"SshPassword", *encrypt_string(ssh_password)}};
  }
  std::vector<pid_t> children() const {
    std::vector<pid_t> pids = testing::children_of(::getpid());
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  testing::TempAppDir app_;
  std::unique_ptr<testing::MariaDbServer> db_;
  std::unique_ptr<testing::SshServer> ssh_;
};

TEST_F(SshTunnelDbmsTest, ListsTestsAndDumpsThroughTheTunnelAndLeavesNoHelper) {
  db_->sql("CREATE DATABASE `through tunnel`; CREATE TABLE `through tunnel`.t (v INT); "
           "INSERT INTO `through tunnel`.t VALUES (7);");
  const std::vector<pid_t> before = children();
  DBMS dbms{read_dbms_settings(record(ssh_->password()))};

  const auto names = dbms.get_non_system_databases();
  EXPECT_NE(std::find(names.begin(), names.end(), "through tunnel"), names.end());
  EXPECT_EQ(children(), before);

  const DbConnectionTest test = dbms.test_db_connection();
  EXPECT_TRUE(test.is_success) << test.error;
  EXPECT_EQ(children(), before);

  const std::string folder = app_.path() + "dumps/";
  std::filesystem::create_directories(folder);
  const std::string dump = dbms.backup({"through tunnel", "tunnelled", ".sql", "FULL", false}, folder, BackupContext{local_db_instanse()});
  EXPECT_GT(std::filesystem::file_size(dump), 0u);
  EXPECT_EQ(children(), before);
  // The tunnel's first host key was remembered for the next connection.
  EXPECT_TRUE(std::filesystem::exists(app_.file("ssh_known_hosts")));
}

TEST_F(SshTunnelDbmsTest, WrongSshPasswordFailsWithTheTunnelMessageAndLeavesNoHelper) {
  const std::vector<pid_t> before = children();
  DBMS dbms{read_dbms_settings(record("not the ssh password"))};
  const DbConnectionTest test = dbms.test_db_connection();
  EXPECT_FALSE(test.is_success);
  EXPECT_NE(test.error.find("Failed to open an SSH tunnel through 127.0.0.1:" + std::to_string(ssh_->port())),
            std::string::npos)
      << test.error;
  EXPECT_EQ(test.error.find("not the ssh password"), std::string::npos) << test.error;
  EXPECT_THROW(dbms.get_databases_names(), Error);
  EXPECT_EQ(children(), before);
}

}  // namespace
}  // namespace dorvex
