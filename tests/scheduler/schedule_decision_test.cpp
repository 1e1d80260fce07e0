// The scheduler's decision: schedule documents against instants (due or not, which type wins),
// the month-day rule, windows, business days, zones and malformed documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "scheduler/month_days.h"
#include "scheduler/schedule_decision.h"
#include "scheduler/schedule_document.h"
#include "util/date_time.h"

namespace dorvex {
namespace {

// Builds small schedule documents as XML text, parses them with parse_job_schedule_settings and
// asks due_backup_type which backup type starts at a given UTC instant in milliseconds. Month-day
// lists are also tested apart from any schedule, through split_month_days and check_month_days.
// The schedule tests run in a fixture that sets the process time zone, because daily windows
// follow local time while StartAt is UTC. Tables of cases name the current row through
// SCOPED_TRACE, so a failure inside a loop can be traced to its row.
constexpr int FULL = 1, DIFF = 2, LOG = 3, INC = 5;
const std::string kAllDays = "Monday,Tuesday,Wednesday,Thursday,Friday,Saturday,Sunday";
const std::string kWorkDays = "Monday,Tuesday,Wednesday,Thursday,Friday";

// Milliseconds since the epoch of a UTC wall time.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  // No zone is applied here: the fields become microseconds and then milliseconds. The Berlin
  // tests depend on this, since TZ has already been changed when they call it.
  return naive_microseconds(DateTime{y, mo, d, h, mi, s, 0}) / 1000;
}

// The defaults give an enabled schedule for every day with no backup type, so nothing can be due
// until a test fills intervals. Values are pasted into the XML unescaped, which lets a test pass
// malformed numbers and times but leaves it responsible for quotes and ampersands.
struct Doc {
  std::string start_at = "2024-01-01 10:00:00";
  std::string days = kAllDays;
  std::string window;  // the Interval element's attributes, or empty for no window
  // The map writes tags in alphabetical order, so DiffBackup precedes FullBackup in the XML. Tests
  // that expect FULL to win therefore also show that document order does not set the priority.
  std::map<std::string, std::string> intervals;  // element tag -> Interval minutes
  std::string month_days;
  bool month_days_enabled = false;
  bool enabled = true;

  std::string text() const {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-16\"?><Schedule Enabled=\"";
    // The two spellings are deliberate input for the parser: "True" here and "true" on the other
    // flags must both count as enabled.
    xml += enabled ? "True" : "false";
    xml += "\" StartAt=\"" + start_at + "\" MonthDaysEnabled=\"" + (month_days_enabled ? "true" : "false") +
           "\" MonthDays=\"" + month_days + "\">";
    // An empty list leaves the whole BusinessDays element out, which is the input of the case
    // where no day is allowed.
    if (!days.empty()) {
      xml += "<BusinessDays>";
      std::size_t begin = 0;
      // Splits at commas. For "Monday,Friday" the first pass takes 0 to 6 and moves begin to 7;
      // the second finds no comma, takes the rest and leaves through the break.
      while (begin <= days.size()) {
        const std::size_t end = days.find(',', begin);
        xml += "<BusinessDay DayOfWeek=\"" + days.substr(begin, end - begin) + "\"/>";
        if (end == std::string::npos) break;
        begin = end + 1;
      }
      xml += "</BusinessDays>";
    }
    // The window is raw attribute text, so a test can give BeginAt alone, EndAt alone or both.
    if (!window.empty()) xml += "<DailyBulinessTime><Interval " + window + "/></DailyBulinessTime>";
    for (const auto& [tag, minutes] : intervals)
      xml += "<" + tag + " Enabled=\"true\" Interval=\"" + minutes + "\"/>";
    return xml + "</Schedule>";
  }
};

// Full daily, differential hourly, log every quarter of an hour, from 2024-01-01 10:00 UTC (a Monday).
Doc layered() {
  Doc doc;
  // Each interval divides the next longer one, so the types collide on purpose: log and
  // differential meet on every hour, and all three meet at 10:00. Those shared minutes are what
  // the priority tests need.
  doc.intervals = {{"FullBackup", "1440"}, {"DiffBackup", "60"}, {"LogTranBackup", "15"}};
  return doc;
}

// Parses the document anew on every call, so an error from parsing and one from the decision both
// reach the caller here. Tests that walk over many instants parse once and call due_backup_type
// themselves.
std::optional<int> due(const Doc& doc, std::int64_t now) {
  return due_backup_type(parse_job_schedule_settings(doc.text()), now);
}

// Runs each test in a chosen zone and puts the previous one back.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before use_zone runs, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    use_zone("UTC");
  }
  void TearDown() override {
    // TZ belongs to the whole process, so a zone left behind would change the local times of later
    // tests. A variable that was unset before is removed again, not given a value.
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // tzset makes the C library take up the new TZ at once; localtime_r is not required to look at
  // the variable again by itself.
  static void use_zone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  // No value means that TZ was unset before the test.
  std::optional<std::string> saved_;
};

using ScheduleDecisionTest = ZoneTest;

TEST_F(ScheduleDecisionTest, TypeDueAtEachInstant) {
  struct Case {
    const char* what;
    Doc doc;
    std::int64_t now;
    std::optional<int> expected;
  };
  // Incremental comes first in the XML and has the same interval as the log, so LOG can win only
  // through the type priority.
  Doc log_and_inc;
  log_and_inc.intervals = {{"IncrementalBackup", "5"}, {"LogTranBackup", "5"}};
  // The instant is cut to the minute, but the start keeps its 30 seconds. At 11:00 the elapsed
  // time is 59 min 30 s, and it stays half a minute off every multiple of 15 minutes.
  Doc odd_seconds = layered();
  odd_seconds.start_at = "2024-01-01 10:00:30";
  // The weekend instants tested with this document fall on an interval (Saturday 10:00 is exactly
  // five days after the start), so the day rule alone refuses them.
  Doc work_days = layered();
  work_days.days = kWorkDays;
  Doc no_days = layered();
  no_days.days = "";
  Doc us_format = layered();
  us_format.start_at = "01/01/2024 10:00";
  // Minutes elapsed since the start decide the type. 11:15 is 75, a multiple of 15 but not of 60,
  // so LOG. 09:00 the next day is 1380, a multiple of 60 but not of 1440, so DIFF. 10:00:59 is cut
  // to 0 minutes, which suits all three, so FULL wins.
  const Case cases[] = {
      {"before the start", layered(), utc(2024, 1, 1, 9, 45), std::nullopt},
      {"the start minute takes the first type", layered(), utc(2024, 1, 1, 10, 0), FULL},
      {"seconds inside the minute are dropped", layered(), utc(2024, 1, 1, 10, 0, 59), FULL},
      {"log at a quarter", layered(), utc(2024, 1, 1, 10, 15), LOG},
      {"nothing between", layered(), utc(2024, 1, 1, 10, 7), std::nullopt},
      {"differential beats log on the hour", layered(), utc(2024, 1, 1, 11, 0), DIFF},
      {"log after the hour", layered(), utc(2024, 1, 1, 11, 15), LOG},
      {"full beats both a day later", layered(), utc(2024, 1, 2, 10, 0), FULL},
      {"differential just before the next full", layered(), utc(2024, 1, 2, 9, 0), DIFF},
      {"log beats incremental in a shared minute", log_and_inc, utc(2024, 1, 1, 10, 5), LOG},
      {"start with seconds never matches a minute", odd_seconds, utc(2024, 1, 1, 11, 0), std::nullopt},
      {"weekday business day", work_days, utc(2024, 1, 5, 11, 0), DIFF},
      {"Saturday is not a business day", work_days, utc(2024, 1, 6, 10, 0), std::nullopt},
      {"Sunday is not a business day", work_days, utc(2024, 1, 7, 11, 0), std::nullopt},
      {"no business days allows no day", no_days, utc(2024, 1, 2, 10, 0), std::nullopt},
      {"month/day/year start form", us_format, utc(2024, 1, 3, 10, 0), FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(due(c.doc, c.now), c.expected);
  }
}

TEST_F(ScheduleDecisionTest, AWholeDayStartsEachTypeTheRightNumberOfTimes) {
  const Schedule schedule = parse_job_schedule_settings(layered().text());
  std::map<int, int> starts;
  // The range is half open: 1440 minutes that include 10:00 on the 2nd but not on the 3rd, which
  // would count a second full backup.
  for (std::int64_t now = utc(2024, 1, 2, 10, 0); now < utc(2024, 1, 3, 10, 0); now += 60'000) {
    if (auto type = due_backup_type(schedule, now)) ++starts[*type];
  }
  // The day has 96 quarter hours. 24 of them fall on the hour, where one goes to the full backup
  // and 23 to the differential, which leaves 72 for the log.
  EXPECT_EQ(starts, (std::map<int, int>{{FULL, 1}, {DIFF, 23}, {LOG, 72}}));
}

TEST_F(ScheduleDecisionTest, DailyWindowIsInclusiveAndNeverWrapsPastMidnight) {
  struct Case {
    const char* window;
    int hour, minute;
    bool due;
  };
  // A missing bound leaves that side open. With 22:00 to 06:00, 23:00 passes the begin but fails
  // the end, and 03:00 passes the end but fails the begin, so such a window admits no minute.
  const Case cases[] = {
      {"BeginAt=\"08:00\" EndAt=\"17:00\"", 7, 59, false}, {"BeginAt=\"08:00\" EndAt=\"17:00\"", 8, 0, true},
      {"BeginAt=\"08:00\" EndAt=\"17:00\"", 17, 0, true},  {"BeginAt=\"08:00\" EndAt=\"17:00\"", 17, 1, false},
      {"BeginAt=\"22:00\" EndAt=\"06:00\"", 23, 0, false}, {"BeginAt=\"22:00\" EndAt=\"06:00\"", 3, 0, false},
      {"BeginAt=\"12:00\"", 11, 59, false},               {"BeginAt=\"12:00\"", 23, 59, true},
      {"EndAt=\"12:00\"", 0, 0, true},                    {"EndAt=\"12:00\"", 12, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " at " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
    Doc doc;
    doc.start_at = "2024-01-01 00:00:00";
    // A type due every minute since midnight two days earlier leaves the window as the only thing
    // that can refuse an instant.
    doc.intervals = {{"LogTranBackup", "1"}};
    doc.window = c.window;
    EXPECT_EQ(due(doc, utc(2024, 1, 3, c.hour, c.minute)).has_value(), c.due);
  }
}

TEST_F(ScheduleDecisionTest, LastWindowElementWins) {
  Doc doc;
  doc.start_at = "2024-01-01 00:00:00";
  doc.intervals = {{"LogTranBackup", "1"}};
  std::string text = doc.text();
  // Replacing zero characters inserts the text before the closing tag. Doc can write just one
  // Interval element, so the pair is added by hand.
  text.replace(text.find("</Schedule>"), 0,
               "<DailyBulinessTime><Interval BeginAt=\"01:00\" EndAt=\"02:00\"/>"
               "<Interval BeginAt=\"10:00\" EndAt=\"11:00\"/></DailyBulinessTime>");
  const Schedule schedule = parse_job_schedule_settings(text);
  // 01:30 lies in the first window alone and 10:30 in the second alone, so neither joining the
  // windows nor keeping the first would pass both checks.
  EXPECT_FALSE(due_backup_type(schedule, utc(2024, 1, 3, 1, 30)));
  EXPECT_TRUE(due_backup_type(schedule, utc(2024, 1, 3, 10, 30)));
}

TEST_F(ScheduleDecisionTest, WindowIsLocalTimeAndStartIsUtc) {
  use_zone("Europe/Berlin");
  Doc doc;
  doc.start_at = "2024-01-01 08:00:00";  // 09:00 in Berlin in winter
  doc.intervals = {{"FullBackup", "60"}};
  doc.window = "BeginAt=\"09:00\" EndAt=\"10:00\"";
  EXPECT_EQ(due(doc, utc(2024, 1, 2, 8, 0)), FULL);
  EXPECT_EQ(due(doc, utc(2024, 1, 2, 9, 0)), FULL);  // 10:00 local, the inclusive end
  EXPECT_EQ(due(doc, utc(2024, 1, 2, 10, 0)), std::nullopt);
  // 07:00 UTC is 23 whole hours after the start and thus on the interval; it is refused because
  // 08:00 local is before the window.
  EXPECT_EQ(due(doc, utc(2024, 1, 2, 7, 0)), std::nullopt);
}

TEST_F(ScheduleDecisionTest, StartInstantDoesNotMoveAcrossDaylightSaving) {
  use_zone("Europe/Berlin");
  Doc doc;
  doc.intervals = {{"FullBackup", "1440"}};  // daily at 10:00 UTC from a winter date
  EXPECT_EQ(due(doc, utc(2024, 7, 1, 10, 0)), FULL);
  // Berlin is two hours ahead of UTC in July and one in winter. A start tied to the local clock
  // would stay at 11:00 local and fall due at 09:00 UTC here.
  EXPECT_EQ(due(doc, utc(2024, 7, 1, 9, 0)), std::nullopt);
  EXPECT_EQ(due(doc, utc(2024, 7, 1, 11, 0)), std::nullopt);
  // On the night of the change (31 March, 02:00 local skipped) the UTC minute still matches.
  EXPECT_EQ(due(doc, utc(2024, 3, 31, 10, 0)), FULL);
  // A window in local hours follows the local clock after the change: 12:00 local is 10:00 UTC.
  doc.window = "BeginAt=\"12:00\" EndAt=\"12:00\"";
  // Equal bounds make a window of one minute, because both ends are inclusive.
  EXPECT_EQ(due(doc, utc(2024, 7, 1, 10, 0)), FULL);
  EXPECT_EQ(due(doc, utc(2024, 1, 2, 10, 0)), std::nullopt);  // 11:00 local in winter
}

TEST_F(ScheduleDecisionTest, MonthDaysRestrictTheDaysOnlyWhenEnabled) {
  Doc doc;
  doc.start_at = "2024-01-01 00:00:00";
  doc.intervals = {{"FullBackup", "1440"}};
  doc.month_days = "1,15,L";
  for (bool enabled : {true, false}) {
    doc.month_days_enabled = enabled;
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    const Schedule schedule = parse_job_schedule_settings(doc.text());
    std::vector<int> days;
    // Each midnight is a whole number of days after the start, so the daily interval matches on
    // all 29 days and the month-day list alone can drop any.
    for (int day = 1; day <= 29; ++day)
      if (due_backup_type(schedule, utc(2024, 2, day, 0, 0))) days.push_back(day);
    if (enabled) {
      EXPECT_EQ(days, (std::vector<int>{1, 15, 29}));  // 2024 is a leap year
    } else {
      EXPECT_EQ(days.size(), 29u);
    }
  }
}

// Needs no time zone fixture: the check receives a day number and the length of its month, not an
// instant.
TEST(MonthDaysTest, EntriesMatchTheirDays) {
  struct Case {
    const char* entries;
    int year, month, day;
    bool matches;
  };
  // L is the last day of the month and L-1 the day before it, so 29 in April. L-1-2 matches 29
  // January but not 28, so the two numbers are not both subtracted from 31. A plain 31 is not
  // moved back to 30 in April, and an empty list matches no day.
  const Case cases[] = {
      {"*", 2024, 3, 17, true},        {"3,*", 2024, 3, 17, true},    {"L", 2024, 2, 29, true},
      {"L", 2024, 2, 28, false},       {"L", 2023, 2, 28, true},      {"L", 2024, 4, 30, true},
      {"L", 2024, 12, 31, true},       {"L-1", 2024, 4, 29, true},    {"L-1", 2024, 4, 30, false},
      {"L-1", 2024, 2, 28, true},      {"L-1-2", 2024, 1, 29, true},  {"L-1-2", 2024, 1, 28, false},
      {"L-0", 2024, 1, 31, true},      {"5-10", 2024, 5, 4, false},   {"5-10", 2024, 5, 5, true},
      {"5-10", 2024, 5, 10, true},     {"5-10", 2024, 5, 11, false},  {"7", 2024, 5, 7, true},
      {"7", 2024, 5, 8, false},        {"31", 2024, 4, 30, false},    {" 15 , L", 2024, 6, 15, true},
      {"1,15,L", 2024, 6, 30, true},   {"1,15,L", 2024, 6, 29, false}, {"", 2024, 6, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.entries + "\" on " + std::to_string(c.year) + "-" +
                 std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(check_month_days(split_month_days(c.entries), c.day, days_in_month(c.year, c.month)), c.matches);
  }
}

TEST(MonthDaysTest, MalformedEntriesRaiseWhateverTheDay) {
  for (const char* entries : {"x", "0", "32", "5-", "-5", "10-5", "L-", "L-x", "L-31", "5-10x", "1,,2", "*,x",
                              "7.5", "+3", "LL"}) {
    SCOPED_TRACE(entries);
    // Splitting stays outside the try block: it must accept these lists, and the error has to come
    // from check_month_days.
    const auto list = split_month_days(entries);
    try {
      // Day 1 already matches the first entry of "1,,2" and "*,x", so the error shows that a match
      // does not end the validation. L-31 would give day 0 even in this longest month.
      check_month_days(list, 1, 31);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("month-day entry"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ScheduleDecisionTest, MalformedMonthDaysFailTheDecisionWhenEnabled) {
  Doc doc = layered();
  doc.month_days = "1,L-x";
  doc.month_days_enabled = true;
  // The 1st matches the first entry, yet the bad second entry still fails the decision. With the
  // flag off below, the same list does no harm.
  EXPECT_THROW(due(doc, utc(2024, 1, 1, 10, 0)), Error);
  doc.month_days_enabled = false;
  EXPECT_EQ(due(doc, utc(2024, 1, 1, 10, 0)), FULL);
}

TEST_F(ScheduleDecisionTest, BadDocumentsRaiseClearErrors) {
  struct Case {
    const char* what;
    std::string text;
    const char* message_part;
  };
  auto with_interval = [](const char* minutes) {
    Doc doc;
    doc.intervals = {{"DiffBackup", minutes}};
    return doc.text();
  };
  Doc bad_start = layered();
  bad_start.start_at = "soon";
  Doc bad_window = layered();
  bad_window.window = "BeginAt=\"25:00\"";
  std::string missing_interval = layered().text();
  // layered() has no incremental entry, so the added element is the only one without an Interval.
  missing_interval.replace(missing_interval.find("</Schedule>"), 0, "<IncrementalBackup Enabled=\"true\"/>");
  std::string missing_start = layered().text();
  // The erased length comes from a literal that repeats the default start_at. If that default
  // changes length, this literal must change with it, or the erase cuts the wrong text.
  missing_start.erase(missing_start.find(" StartAt=\""), std::string(" StartAt=\"2024-01-01 10:00:00\"").size());
  // The huge interval still fits in 64 bits as a count of minutes, but times 60,000 it would not,
  // so it must be refused before it is used in milliseconds. Each expected part names the element,
  // attribute or value at fault.
  const Case cases[] = {
      {"interval 0", with_interval("0"), "DiffBackup interval"},
      {"negative interval", with_interval("-15"), "DiffBackup interval"},
      {"interval not a number", with_interval("hourly"), "DiffBackup interval"},
      {"interval too large for milliseconds", with_interval("999999999999999999"), "DiffBackup interval"},
      {"missing interval", missing_interval, "Interval"},
      {"unknown start", bad_start.text(), "start time \"soon\""},
      {"missing start", missing_start, "StartAt"},
      {"window hour out of range", bad_window.text(), "\"25:00\""},
      {"not XML", "<Schedule", "not a well-formed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parse_job_schedule_settings(c.text);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST_F(ScheduleDecisionTest, ZeroIntervalNeverDivides) {
  // A remainder by zero is undefined behaviour in C++, so the zero must be turned into an Error
  // before the elapsed time is divided.
  EXPECT_THROW(should_run(utc(2024, 1, 1, 11, 0), utc(2024, 1, 1, 10, 0), 0), Error);
  EXPECT_TRUE(should_run(utc(2024, 1, 1, 11, 0), utc(2024, 1, 1, 10, 0), 3'600'000));
  // 61 minutes have elapsed, which leaves a remainder of 60,000 ms.
  EXPECT_FALSE(should_run(utc(2024, 1, 1, 11, 1), utc(2024, 1, 1, 10, 0), 3'600'000));
  // A disabled entry's interval is not read at all.
  std::string text = layered().text();
  text.replace(text.find("</Schedule>"), 0, "<IncrementalBackup Enabled=\"false\" Interval=\"0\"/>");
  // The disabled entry is not kept in the list either, so the count stays at the three types of
  // layered().
  EXPECT_EQ(parse_job_schedule_settings(text).schedules.size(), 3u);
}

TEST_F(ScheduleDecisionTest, DisabledScheduleIsReadWithoutItsDetails) {
  Doc doc = layered();
  doc.enabled = false;
  // This text would raise an error if it were parsed, so a normal return proves that the start was
  // skipped.
  doc.start_at = "not read";
  const Schedule schedule = parse_job_schedule_settings(doc.text());
  EXPECT_FALSE(schedule.is_scheduled);
  EXPECT_EQ(due_backup_type(schedule, utc(2024, 1, 1, 10, 0)), std::nullopt);
  // One minute before the usual 10:00 start, an enabled schedule would answer true.
  EXPECT_FALSE(is_job_run_soon(schedule, utc(2024, 1, 1, 9, 59)));
}

TEST_F(ScheduleDecisionTest, ParsedScheduleKeepsTheDocumentsValues) {
  Doc doc = layered();
  doc.days = "Monday,Friday";
  doc.window = "BeginAt=\"08:30\"";
  doc.month_days = "1,L";
  doc.month_days_enabled = true;
  const Schedule s = parse_job_schedule_settings(doc.text());
  EXPECT_TRUE(s.is_scheduled);
  EXPECT_EQ(s.business_days_text(), "Monday,Friday");
  EXPECT_EQ(s.start_at, utc(2024, 1, 1, 10, 0));
  EXPECT_EQ(s.begin_at, "08:30");
  // A missing bound stays empty and is not filled with the end of the day.
  EXPECT_EQ(s.end_at, std::nullopt);
  EXPECT_TRUE(s.is_month_days_enabled);
  EXPECT_EQ(s.month_days, (std::vector<std::string>{"1", "L"}));
  // ASSERT stops the test here on a wrong count, before the indexes below could run past the end.
  ASSERT_EQ(s.schedules.size(), 3u);
  // The list is in priority order, although the XML names DiffBackup first. Intervals are held in
  // milliseconds.
  EXPECT_EQ(s.schedules[0].type, FULL);
  EXPECT_EQ(s.schedules[0].interval, 1440 * 60'000);
  EXPECT_EQ(s.schedules[2].type, LOG);
  EXPECT_EQ(s.schedules[2].interval, 15 * 60'000);
}

TEST_F(ScheduleDecisionTest, JobRunSoonWithinEightMinutesOfTheNextStart) {
  Doc doc;
  doc.start_at = "2024-01-01 10:05:00";
  doc.intervals = {{"FullBackup", "1440"}, {"DiffBackup", "60"}};  // next start at 12:05
  doc.days = kWorkDays;
  const Schedule s = parse_job_schedule_settings(doc.text());
  EXPECT_FALSE(is_job_run_soon(s, utc(2024, 1, 2, 11, 50)));
  // Exactly 480 seconds remain, and the limit itself does not count as soon. One second later 479
  // remain, which does.
  EXPECT_FALSE(is_job_run_soon(s, utc(2024, 1, 2, 11, 57, 0)));
  EXPECT_FALSE(is_job_run_soon(s, utc(2024, 1, 2, 11, 57, 0) + 999));  // counted in whole seconds
  EXPECT_TRUE(is_job_run_soon(s, utc(2024, 1, 2, 11, 57, 1)));
  EXPECT_TRUE(is_job_run_soon(s, utc(2024, 1, 2, 12, 4, 59)));
  EXPECT_FALSE(is_job_run_soon(s, utc(2024, 1, 2, 12, 5, 0)));  // the next one is at 13:05
  // 12:05 would be seven minutes away, but Saturday is not among the business days.
  EXPECT_FALSE(is_job_run_soon(s, utc(2024, 1, 6, 11, 58)));    // Saturday
  // Before the first start, the first start itself is the next one.
  EXPECT_TRUE(is_job_run_soon(s, utc(2024, 1, 1, 10, 0)));
  EXPECT_FALSE(is_job_run_soon(s, utc(2024, 1, 1, 9, 0)));  // 65 minutes before the first start
}

}  // namespace
}  // namespace dorvex
