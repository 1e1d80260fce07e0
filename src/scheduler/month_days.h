// The month-day rule of a schedule: which days of the month a job may run on. Entries are "*"
// (every day), "L" (the last day), "L-n" (n days before the last), "a-b" (days a to b, both
// included) and plain day numbers. A malformed entry raises an Error naming it, whatever today
// is, so that a bad list fails every day rather than only on the days it is reached.
#pragma once

#include <string>
#include <vector>

namespace dorvex {

// The entries of a MonthDays attribute: split at commas, each stripped of surrounding white
// space. An empty text gives an empty list.
std::vector<std::string> split_month_days(const std::string& text);

// check_month_days: true when day (1..31) of a month whose last day is last_day matches any
// entry. Throws Error (SCHEDULE_BAD_MONTH_DAY) for a malformed entry.
bool check_month_days(const std::vector<std::string>& entries, int day, int last_day);

// Days in the month of the given year (1..12).
int days_in_month(int year, int month);

}  // namespace dorvex
