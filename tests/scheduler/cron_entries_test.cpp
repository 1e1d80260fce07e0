// Removing the cron entries that start jobs: against a fake crontab program that keeps the
// "installed" crontab in a file of the test's own directory, so the machine's crontab is never
// read or changed.
#include "scheduler/cron_entries.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "store/local_db.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

// "-l" prints the stored crontab (or fails like crontab does without one), "-" stores its input;
// every call is appended to "calls". "fail-write" in the directory makes "-" fail.
constexpr const char* kFakeCrontab = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
case "$1" in
  -l) if [ -f "$dir/crontab" ]; then cat "$dir/crontab"; else echo "no crontab for root" >&2; exit 1; fi ;;
  -) if [ -f "$dir/fail-write" ]; then echo "errors in crontab file, can't install." >&2; exit 1; fi
     cat > "$dir/crontab" ;;
  *) exit 2 ;;
esac
)";

class CronEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.create_db_tables_and_update_db_version();
    db.execute("INSERT INTO JobSchedule (JobId, StartDate, Interval) VALUES (7, '2024-01-01', '60')");
    app.write_file("crontab-fake", kFakeCrontab);
    ::chmod(program().c_str(), 0755);
  }

  std::string program() const { return app.file("crontab-fake"); }
  void install(const std::string& text) const { app.write_file("crontab", text); }
  std::optional<std::string> installed() const {
    if (!std::filesystem::exists(app.file("crontab"))) return std::nullopt;
    return app.read_file("crontab");
  }
  std::string calls() const { return std::filesystem::exists(app.file("calls")) ? app.read_file("calls") : ""; }
  std::int64_t schedules() {
    return db.fetch_one("SELECT COUNT(*) AS N FROM JobSchedule")->integer("N").value_or(-1);
  }

  testing::TempAppDir app;
  LocalDB db;
};

TEST(CronFilterTest, RemovesOnlyTheLinesThatStartJobs) {
  struct Case {
    const char* name;
    std::string crontab;
    std::string expected;
    bool removed;
  };
  const Case cases[] = {
      {"job lines among others",
       "SHELL=/bin/sh\n# m h dom mon dow command\n0 3 * * * /usr/bin/dorvex -rjs -ji 7 >/dev/null 2>&1\n"
       "*/5 * * * * /usr/local/bin/backup-etc.sh\n\n15 1 * * 1 dorvex -rjs -ji 12\n@reboot  echo hi  \n",
       "SHELL=/bin/sh\n# m h dom mon dow command\n*/5 * * * * /usr/local/bin/backup-etc.sh\n\n@reboot  echo hi  \n",
       true},
      {"a comment that mentions the command is not an entry",
       "#0 3 * * * dorvex -rjs -ji 7\n  # dorvex -rjs -ji 8\n", "#0 3 * * * dorvex -rjs -ji 7\n  # dorvex -rjs -ji 8\n",
       false},
      {"other dorvex commands stay", "0 * * * * dorvex --run-job --job-id=7\n", "0 * * * * dorvex --run-job --job-id=7\n",
       false},
      {"last line without a line break removed", "A=1\n0 3 * * * dorvex -rjs -ji 7", "A=1\n", true},
      {"last kept line without a line break gets one", "0 3 * * * dorvex -rjs -ji 7\nB=2", "B=2\n", true},
      {"carriage returns are kept", "A=1\r\n0 3 * * * dorvex -rjs -ji 7\r\n", "A=1\r\n", true},
      {"every line removed", "0 3 * * * dorvex -rjs -ji 7\n0 4 * * * dorvex -rjs -ji 8\n", "", true},
      {"empty", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool removed = !c.removed;
    EXPECT_EQ(remove_job_lines_from_crontab(c.crontab, &removed), c.expected);
    EXPECT_EQ(removed, c.removed);
  }
}

TEST_F(CronEntriesTest, RewritesTheCrontabWithoutTheJobLinesAndEmptiesTheTable) {
  install("MAILTO=root\n0 3 * * * /usr/bin/dorvex -rjs -ji 7\n# keep me\n30 2 * * * /opt/x.sh\n");
  remove_cron_taks(db, false, program());
  EXPECT_EQ(installed(), std::optional<std::string>("MAILTO=root\n# keep me\n30 2 * * * /opt/x.sh\n"));
  EXPECT_EQ(calls(), "-l\n-\n");
  EXPECT_EQ(schedules(), 0);
}

TEST_F(CronEntriesTest, WritesNothingUnlessALineWasRemovedAndTheCrontabWasRead) {
  // Nothing to remove: the crontab is not rewritten.
  install("30 2 * * * /opt/x.sh");
  remove_cron_taks(db, false, program());
  EXPECT_EQ(calls(), "-l\n");
  EXPECT_EQ(installed(), std::optional<std::string>("30 2 * * * /opt/x.sh"));
  EXPECT_EQ(schedules(), 0);

  // No crontab at all ("crontab -l" fails): no empty crontab is installed.
  std::filesystem::remove(app.file("crontab"));
  std::filesystem::remove(app.file("calls"));
  remove_cron_taks(db, false, program());
  EXPECT_EQ(calls(), "-l\n");
  EXPECT_EQ(installed(), std::nullopt);
}

TEST_F(CronEntriesTest, InsideAContainerOnlyTheTableIsEmptied) {
  install("0 3 * * * dorvex -rjs -ji 7\n");
  remove_cron_taks(db, true, program());
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(installed(), std::optional<std::string>("0 3 * * * dorvex -rjs -ji 7\n"));
  EXPECT_EQ(schedules(), 0);
}

TEST_F(CronEntriesTest, FailuresAreSwallowed) {
  // A crontab that refuses the new text, and a crontab program that does not exist.
  install("0 3 * * * dorvex -rjs -ji 7\n");
  app.write_file("fail-write", "");
  EXPECT_NO_THROW(remove_cron_taks(db, false, program()));
  EXPECT_EQ(calls(), "-l\n-\n");
  EXPECT_EQ(installed(), std::optional<std::string>("0 3 * * * dorvex -rjs -ji 7\n"));
  EXPECT_NO_THROW(remove_cron_taks(db, false, app.file("no-such-crontab")));

  // A broken table does not keep the crontab from being cleaned.
  std::filesystem::remove(app.file("fail-write"));
  db.execute("DROP TABLE JobSchedule");
  EXPECT_NO_THROW(remove_cron_taks(db, false, program()));
  EXPECT_EQ(installed(), std::optional<std::string>(""));
}

}  // namespace
}  // namespace dorvex
