// The scheduler's turn over stored jobs: once per minute per job, the stored marks that prevent a
// second start, a running job skipped, and failures reported through the throttle while the other
// jobs go on. Time comes from a clock the test moves; starts are recorded, not forked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "scheduler/job_scheduler.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "support/fake_clock.h"
#include "util/scoped_time_zone.h"

namespace dorvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return naive_microseconds(DateTime{y, mo, d, h, mi, s, 0}) / 1000;
}

// A schedule starting 2024-01-01 10:00 UTC on every day, with the given type elements.
std::string schedule(const std::string& entries, const std::string& month_days = "") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-16\"?><Schedule Enabled=\"True\" StartAt=\"2024-01-01 10:00:00\"";
  if (!month_days.empty()) xml += " MonthDaysEnabled=\"true\" MonthDays=\"" + month_days + "\"";
  xml += "><BusinessDays>";
  for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
    xml += std::string("<BusinessDay DayOfWeek=\"") + day + "\"/>";
  return xml + "</BusinessDays>" + entries + "</Schedule>";
}

const std::string kFullDiffLog = schedule(
    "<FullBackup Enabled=\"true\" Interval=\"1440\"/><DiffBackup Enabled=\"true\" Interval=\"60\"/>"
    "<LogTranBackup Enabled=\"true\" Interval=\"15\"/>");

struct Start {
  std::int64_t job_id;
  std::string type;
  std::string at;  // the local minute
  bool operator==(const Start&) const = default;
};

void PrintTo(const Start& s, std::ostream* os) { *os << s.job_id << " " << s.type << " " << s.at; }

class JobSchedulerTest : public ::testing::Test {
 protected:
  JobSchedulerTest() : clock_(testing::wall_at(utc(2024, 1, 1, 9, 58))), db_(dir_.file("dorvex.db"), clock_) {
    db_.create_db_tables_and_update_db_version();
  }

  void add_job(std::int64_t id, const std::string& schedule_info, bool is_scheduled = true) {
    db_.add_job({{"JobId", id},
                 {"JobName", "job " + std::to_string(id)},
                 {"JobInfo", "<JobInfo JobType='Backup' Id='" + std::to_string(id) + "'/>"},
                 {"IsScheduled", is_scheduled ? 1 : 0},
                 {"ScheduleInfo", schedule_info}});
  }

  JobScheduler make() {
    JobSchedulerSeams seams;
    seams.is_job_running = [this](std::int64_t id) { return running_.count(id) > 0; };
    seams.start_job = [this](std::int64_t id, const std::string& type, const std::string& document) {
      EXPECT_NE(document.find("Id='" + std::to_string(id) + "'"), std::string::npos);
      starts_.push_back({id, type, minute_now()});
    };
    seams.failed_to_handle_scheduled_job = [this](std::string_view text) { events_.emplace_back(text); };
    return JobScheduler(db_, clock_, std::move(seams));
  }

  std::string minute_now() { return format_date_time(local_now(clock_), "%d %H:%M"); }

  // Turns of the loop every step until the clock has moved on by span.
  void run_for(JobScheduler& scheduler, milliseconds span, milliseconds step = seconds(20)) {
    for (milliseconds passed{0}; passed < span; passed += step) {
      scheduler.check_scheduled_jobs();
      clock_.sleep_for(step);
    }
  }

  testing::ScopedTimeZone zone_{"UTC"};
  testing::TempAppDir dir_;
  testing::RecordingClock clock_;
  LocalDB db_;
  std::set<std::int64_t> running_;
  std::vector<Start> starts_;
  std::vector<std::string> events_;
};

TEST_F(JobSchedulerTest, StartsEachDueMinuteOnceWithTheWinningType) {
  add_job(7, kFullDiffLog);
  add_job(8, schedule("<IncrementalBackup Enabled=\"true\" Interval=\"45\"/>"));
  add_job(9, kFullDiffLog, /*is_scheduled=*/false);
  JobScheduler scheduler = make();
  run_for(scheduler, minutes(74));  // 09:58 to 11:12, three turns a minute

  const std::vector<Start> expected{{7, "FULL", "01 10:00"}, {8, "INC", "01 10:00"}, {7, "LOG", "01 10:15"},
                                    {7, "LOG", "01 10:30"},  {7, "LOG", "01 10:45"}, {8, "INC", "01 10:45"},
                                    {7, "DIFF", "01 11:00"}};
  EXPECT_EQ(starts_, expected);
  EXPECT_TRUE(events_.empty());
  // Only scheduled jobs are stamped as evaluated.
  EXPECT_EQ(db_.get_job_by_id(7)->text("CheckAt"), "01/01/2024 11:11");
  EXPECT_FALSE(db_.get_job_by_id(9)->text("CheckAt").has_value());

  // The next day at 10:00 the full backup wins over the differential and the log due with it.
  starts_.clear();
  clock_.sleep_for(minutes(22 * 60 + 48));  // 10:00 the next day (the loop was down: nothing made up)
  run_for(scheduler, minutes(1));
  // (1440 minutes are 32 incremental intervals of 45: job 8 is due too.)
  EXPECT_EQ(starts_, (std::vector<Start>{{7, "FULL", "02 10:00"}, {8, "INC", "02 10:00"}}));
}

TEST_F(JobSchedulerTest, ARunningJobOrOneStartedThisMinuteIsSkippedNotQueued) {
  add_job(7, kFullDiffLog);
  JobScheduler scheduler = make();
  clock_.sleep_for(minutes(2));  // 10:00
  running_.insert(7);
  run_for(scheduler, minutes(1));
  running_.clear();
  run_for(scheduler, minutes(14));
  EXPECT_TRUE(starts_.empty());

  // 10:15: a manual run has stamped LastRunAt in this minute.
  db_.update_last_run(7);
  run_for(scheduler, minutes(1));
  EXPECT_TRUE(starts_.empty());
  run_for(scheduler, minutes(15));
  EXPECT_EQ(starts_, (std::vector<Start>{{7, "LOG", "01 10:30"}}));
}

TEST_F(JobSchedulerTest, FailuresAreReportedThrottledAndTheOtherJobsStillRun) {
  add_job(1, schedule("<FullBackup Enabled=\"true\" Interval=\"0\"/>"));
  add_job(2, schedule("<FullBackup Enabled=\"true\" Interval=\"60\"/>", "1,x-3"));
  add_job(3, "not xml at all");
  add_job(4, schedule("<FullBackup Enabled=\"true\" Interval=\"60\"/>"));
  add_job(5, "<Schedule Enabled=\"false\"/>");
  JobScheduler scheduler = make();
  run_for(scheduler, minutes(3));  // 09:58, 09:59, 10:00

  EXPECT_EQ(starts_, (std::vector<Start>{{4, "FULL", "01 10:00"}}));
  ASSERT_EQ(events_.size(), 3u);  // one per distinct error, not one per minute; none for the disabled one
  EXPECT_EQ(events_[0].rfind("Unable to execute a job according to the schedule (\"1\"). ErrorMessage: \"", 0), 0u)
      << events_[0];
  EXPECT_NE(events_[0].find("\"0\""), std::string::npos) << events_[0];
  EXPECT_NE(events_[1].find("x-3"), std::string::npos) << events_[1];

  // After five minutes each is reported again with the occurrences counted since.
  events_.clear();
  run_for(scheduler, minutes(2));  // 10:01 and 10:02: still throttled
  EXPECT_TRUE(events_.empty());
  run_for(scheduler, minutes(1));  // 10:03 is 300 s after the first report
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].rfind("Unable to execute a job according to the schedule (\"5\")", 0), 0u) << events_[0];
}

}  // namespace
}  // namespace dorvex
