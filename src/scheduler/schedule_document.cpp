#include "scheduler/schedule_document.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "jobs/job_xml.h"
#include "scheduler/month_days.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "util/strings.h"

namespace dorvex {

namespace {

struct EntryElement {
  std::string_view tag;
  int type;
};
// The four backup-type elements and their type codes.
constexpr EntryElement kEntryElements[] = {
    {"FullBackup", 1}, {"DiffBackup", 2}, {"LogTranBackup", 3}, {"IncrementalBackup", 5}};

constexpr std::int64_t kMinute = 60'000;

// StartAt is a UTC wall time; it is read with calendar arithmetic, not through the local zone,
// so the instant does not move by an hour when today's daylight-saving offset differs from the
// offset on the start date.
std::int64_t read_start_at(const std::string& text) {
  const auto parsed = parse_known_date_time(text);
  if (!parsed) throw Error(app_output("SCHEDULE_BAD_START_AT", text));
  DateTime whole = *parsed;
  whole.microsecond = 0;
  return naive_microseconds(whole) / 1000;
}

std::int64_t read_interval(const pugi::xml_node& element, std::string_view tag) {
  const std::string text = xml_required_attribute(element, "Interval");
  std::int64_t minutes = 0;
  try {
    minutes = parse_whole_number(tag, text);
  } catch (const Error&) {
    throw Error(app_output("SCHEDULE_BAD_INTERVAL", tag, text));
  }
  // A century bounds the arithmetic on start instants far below any overflow.
  constexpr std::int64_t kMaxMinutes = 100LL * 366 * 24 * 60;
  if (minutes <= 0 || minutes > kMaxMinutes)
    throw Error(app_output("SCHEDULE_BAD_INTERVAL", tag, text));
  return minutes * kMinute;
}

}  // namespace

std::string Schedule::business_days_text() const {
  std::string joined;
  for (const std::string& day : business_days) {
    if (!joined.empty()) joined += ',';
    joined += day;
  }
  return joined;
}

TimeOfDay parse_time_of_day(std::string_view text) {
  const auto parsed = parse_date_time(trim_white_space(text), "%H:%M");
  if (!parsed) throw Error(app_output("SCHEDULE_BAD_TIME_OF_DAY", text));
  return {parsed->hour, parsed->minute};
}

Schedule parse_job_schedule_settings(std::string_view text) {
  const JobXml document(text);
  const pugi::xml_node root = document.root();
  Schedule schedule;
  schedule.is_scheduled = xml_bool_attribute(root, "Enabled", false);
  if (!schedule.is_scheduled) return schedule;

  schedule.start_at = read_start_at(xml_required_attribute(root, "StartAt"));
  schedule.is_month_days_enabled = xml_bool_attribute(root, "MonthDaysEnabled", false);
  schedule.month_days = split_month_days(xml_attribute(root, "MonthDays").value_or(""));

  for (const pugi::xml_node& list : xml_elements(root, "BusinessDays")) {
    for (const pugi::xml_node& day : xml_elements(list, "BusinessDay"))
      schedule.business_days.push_back(xml_required_attribute(day, "DayOfWeek"));
  }

  // The last Interval child gives the window.
  const std::vector<pugi::xml_node> windows = xml_elements(xml_child(root, "DailyBulinessTime"), "Interval");
  if (!windows.empty()) {
    schedule.begin_at = xml_attribute(windows.back(), "BeginAt");
    schedule.end_at = xml_attribute(windows.back(), "EndAt");
    if (schedule.begin_at) schedule.begin = parse_time_of_day(*schedule.begin_at);
    if (schedule.end_at) schedule.end = parse_time_of_day(*schedule.end_at);
  }

  for (const EntryElement& kind : kEntryElements) {
    const pugi::xml_node element = xml_child(root, kind.tag);
    if (!element || !xml_bool_attribute(element, "Enabled", false)) continue;
    schedule.schedules.push_back({kind.type, read_interval(element, kind.tag)});
  }
  return schedule;
}

}  // namespace dorvex
