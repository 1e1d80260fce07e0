// The binary log set-up: the my.cnf edit as text, and the whole step against a private my.cnf and
// a private MariaDB that a stand-in for "systemctl <action> mysql" stops and starts from that file.
// The stand-in runs the server in a mount namespace of its own where /var/log is a folder of the
// test, so the set's log-bin path (/var/log/mysql/...) never touches the machine's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dbms/mysql_adapter.h"
#include "dbms/mysql_binlog_config.h"
#include "support/loopback_port.h"
#include "support/real_servers.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The complete set in the order it is written, as an empty file receives it. The cases below build
// on it.
const std::string kAppended = "[mysqld]\nserver-id = 1\nbinlog-format = ROW\nlog-bin = /var/log/mysql/mysql-bin.log\n";

TEST(MySqlBinlogConfigText, MakesTheSetEffectiveOnceAndOnlyInMysqldSections) {
  struct Case {
    std::string text, edited;
  };
  // In the second case, server_id = 7 is commented out and binlog_format=ROW already fits, so the
  // added section holds only server-id and log-bin. The third shows that a quoted value counts as
  // equal and that a missing final line break is supplied. In the fourth, log-bin without a value
  // does not count.
  const std::vector<Case> cases{
      {"", kAppended},
      // Another value is commented out; the right value counts (names compare with - and _ alike);
      // other sections and comments are left alone.
      {"[client]\nserver-id=5\n[mysqld]\nserver_id = 7\n# log-bin = x\nbinlog_format=ROW\n[mysqldump]\nlog-bin=q\n",
       "[client]\nserver-id=5\n[mysqld]\n#server_id = 7\n# log-bin = x\nbinlog_format=ROW\n[mysqldump]\nlog-bin=q\n"
       "[mysqld]\nserver-id = 1\nlog-bin = /var/log/mysql/mysql-bin.log\n"},
      {"[mysqld]\nserver-id=1\nbinlog-format=ROW\nlog-bin=\"/var/log/mysql/mysql-bin.log\"",
       "[mysqld]\nserver-id=1\nbinlog-format=ROW\nlog-bin=\"/var/log/mysql/mysql-bin.log\"\n"},
      {"[mysqld]\nlog-bin\n", "[mysqld]\n#log-bin\n" + kAppended},
  };
  for (const Case& c : cases) {
    // The result is fed back in because the set-up may be run repeatedly; a second pass must find
    // every setting in place and add no further section.
    const std::string once = apply_bin_log_params(c.text, MYSQL_BIN_LOG_PARAMS());
    EXPECT_EQ(once, c.edited) << c.text;
    EXPECT_EQ(apply_bin_log_params(once, MYSQL_BIN_LOG_PARAMS()), once) << "a second edit changed " << c.text;
  }
  EXPECT_EQ(apply_bin_log_params("", MYSQL_BIN_LOG_PARAMS_ON_GALERA()), kAppended + "log_slave_updates = 1\n");
}

class MySqlConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = testing::skip_reason_without({"mariadb-install-db", "mariadbd", "mysqladmin", "unshare"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    dir_ = work_.path();
    port_ = testing::free_loopback_port();
    fs::create_directories(dir_ + "/tmp");
    fs::create_directories(dir_ + "/varlog/mysql");
    std::string out;
    ASSERT_EQ(testing::run_program({"mariadb-install-db", "--no-defaults", "--datadir=" + dir_ + "/data", "--user=root",
                                    "--auth-root-authentication-method=normal", "--tmpdir=" + dir_ + "/tmp"},
                                   &out),
              0)
        << out;
    // The server starts without a log-bin line and with a different server-id, so the binary log
    // is off at first and the edit has a value to comment out.
    original_ = "# the test's server\n[mysqld]\ndatadir=" + dir_ + "/data\nsocket=" + dir_ + "/s.sock\nport=" +
                std::to_string(port_) + "\nbind-address=127.0.0.1\nuser=root\nskip-name-resolve\ntmpdir=" + dir_ +
                "/tmp\nserver-id = 7\n";
    std::ofstream(dir_ + "/my.cnf") << original_;
    // A restart runs both case blocks. Stopping waits until the process is gone, so the new server
    // does not meet the old one on its port or data folder. Each program replaces the one before
    // it through exec, so the recorded pid is the server's own. Starting polls with up to 300
    // waits of 0.1 seconds and then exits with 1.
    write_script("mysqlctl",
                 "D='" + dir_ + "'\n"
                 "case \"$1\" in stop|restart) if [ -f \"$D/pid\" ]; then kill \"$(cat \"$D/pid\")\";\n"
                 "  while kill -0 \"$(cat \"$D/pid\")\" 2>/dev/null; do sleep 0.1; done; rm -f \"$D/pid\"; fi;; esac\n"
                 "case \"$1\" in start|restart)\n"
                 "  unshare -m sh -c \"mount --make-rprivate / && mount --bind '$D/varlog' /var/log && "
                 "exec mariadbd --defaults-file='$D/my.cnf'\" >\"$D/server.log\" 2>&1 </dev/null &\n"
                 "  echo $! > \"$D/pid\"; i=0\n"
                 "  until mysqladmin --no-defaults --socket=\"$D/s.sock\" -uroot ping >/dev/null 2>&1; do\n"
                 "    i=$((i + 1)); [ $i -gt 300 ] && exit 1; sleep 0.1; done;; esac\n");
    // It ignores its arguments and touches no process, so the running server survives the failed
    // restart.
    write_script("broken-mysqlctl", "echo 'Failed to restart mysql.service: Unit not found.' >&2\nexit 5\n");
    use_service(dir_ + "/mysqlctl");
    ASSERT_EQ(testing::run_program({dir_ + "/mysqlctl", "start"}, &out), 0) << read_text(dir_ + "/server.log");
  }
  void TearDown() override {
    // The working script is called directly, since the test may have left the broken one
    // configured. After a skipped set-up dir_ is still empty and there is nothing to stop.
    if (!dir_.empty() && fs::exists(dir_ + "/pid")) testing::run_program({dir_ + "/mysqlctl", "stop"});
  }
  void write_script(const std::string& name, const std::string& body) {
    std::ofstream(dir_ + "/" + name) << "#!/bin/sh\n" << body;
    ::chmod((dir_ + "/" + name).c_str(), 0700);
  }
  // The file is written whole each time, so the my.cnf path has to be repeated along with the
  // command.
  void use_service(const std::string& program) {
    app_.write_file("deployment.json",
                    json{{"mysql_service_command", program}, {"mysql_config_file", dir_ + "/my.cnf"}}.dump());
  }
  // Each call builds a new adapter, so no check relies on what an earlier one held from before a
  // restart.
  MySql adapter() {
    return MySql(read_dbms_settings(json{{"ServerType", "mariadb"}, {"Host", "127.0.0.1"},
                                         {"Port", std::to_string(port_)}, {"User", "root"}}),
                 default_process_runner());
  }
  std::string answer(const std::string& text) {
    std::ostringstream out;
    adapter().handle_user_enter(text, out);
    return out.str();
  }

  testing::TempAppDir app_;
  testing::TempDir work_;
  std::string dir_;
  int port_ = 0;
  // The my.cnf text as first written, compared byte for byte with the file after a refusal and
  // with the .old copy after the edits.
  std::string original_;
};

TEST_F(MySqlConfigureTest, TurnsTheBinaryLogOnOnceAndKeepsTheFirstCopy) {
  ASSERT_FALSE(adapter().is_bin_log_enabled());
  const std::string pid = read_text(dir_ + "/pid");
  EXPECT_EQ(answer(" N "), "");
  EXPECT_EQ(read_text(dir_ + "/my.cnf"), original_);
  EXPECT_EQ(read_text(dir_ + "/pid"), pid) << "a refusal restarted the server";

  EXPECT_NE(answer("  Y ").find("The binary log settings have adjusted correctly."), std::string::npos);
  EXPECT_TRUE(adapter().is_bin_log_enabled());
  EXPECT_TRUE(adapter().is_row_format_enabled());
  const std::string edited = read_text(dir_ + "/my.cnf");
  EXPECT_NE(edited.find("\n#server-id = 7\n"), std::string::npos) << edited;
  EXPECT_EQ(read_text(dir_ + "/my.cnf.old"), original_);
  // The index file appears in the test's folder only if the restarted server really opened its log
  // under the mounted /var/log.
  EXPECT_TRUE(fs::exists(dir_ + "/varlog/mysql/mysql-bin.index"));

  // Run again: the same file, one set of lines, the first copy kept.
  EXPECT_NE(answer("y").find("adjusted correctly"), std::string::npos);
  EXPECT_EQ(read_text(dir_ + "/my.cnf"), edited);
  // A copy taken anew on the second run would hold the edited text, so equality with the original
  // shows that the first copy was not overwritten.
  EXPECT_EQ(read_text(dir_ + "/my.cnf.old"), original_);

  // The file needs no further edit by now, yet the restart is still attempted and its failure has
  // to reach the answer.
  use_service(dir_ + "/broken-mysqlctl");
  EXPECT_NE(answer("y").find("MySQL server has not been restarted"), std::string::npos);
}

}  // namespace
}  // namespace dorvex
