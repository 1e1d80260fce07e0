// "dorvex -ss": asks systemd to stop the service and says whether it did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/subprocess.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

// Runs "dorvex -ss" with a stand-in systemctl first on PATH that records its arguments and exits
// with the given status.
CommandResult stop_with_fake_systemctl(const testing::TempAppDir& app, int systemctl_status) {
  const std::string bin = app.path() + "bin/";
  ::mkdir(bin.c_str(), 0700);
  {
    std::ofstream script(bin + "systemctl");
    script << "#!/bin/sh\necho \"$@\" > '" << app.path() << "systemctl.args'\n"
           << "echo 'Unit dorvex.service not loaded.' >&2\nexit " << systemctl_status << "\n";
  }
  ::chmod((bin + "systemctl").c_str(), 0700);
  Command command;
  command.argv = {DORVEX_BINARY, "-ss"};
  command.environment = Environment{"PATH=" + bin + ":/usr/bin:/bin", "DORVEX_APP_DIR=" + app.path()};
  return PosixProcessRunner().run(command);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StopServiceTest, StopsTheSystemServiceAndSaysSo) {
  testing::TempAppDir app;
  CommandResult result = stop_with_fake_systemctl(app, 0);
  EXPECT_EQ(result.exit_code, 0) << result.output << result.error;
  EXPECT_EQ(read_file(app.path() + "systemctl.args"), "stop dorvex.service\n");
  EXPECT_NE(result.output.find("The service has been stopped. "), std::string::npos) << result.output;
}

TEST(StopServiceTest, AFailedStopIsReportedWithSystemdsReasonAndExitStatusOne) {
  testing::TempAppDir app;
  CommandResult result = stop_with_fake_systemctl(app, 5);
  EXPECT_EQ(result.exit_code, 1);
  const std::string shown = result.output + result.error;
  EXPECT_NE(shown.find("Failed to stop the service. \"Unit dorvex.service not loaded.\". "), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("has been stopped"), std::string::npos);
}

}  // namespace
}  // namespace dorvex
