// LOG_ACTIONS: the texts of job-log actions by locale and key, and the formatter that fills their
// named placeholders ("%(Name)s") from a record's parameters. The dashboard renders the service's
// own copy of these texts; the agent uses them only to print a command-line run's log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvex {

// The text of key in locale ("en" or "ru"); nothing for an unknown locale or key ("ru" is empty).
std::optional<std::string_view> log_action_text(std::string_view key, std::string_view locale = "en");

// Every key of the "en" table, in table order.
std::vector<std::string_view> log_action_keys();

// pattern with each "%(Name)s" replaced by the value of the parameter Name (an absent value reads
// "NULL") and "%%" by "%". A pattern is used unchanged when params is empty. Throws Error
// (LOG_ACTION_MISSING_PARAM) for a placeholder not among params, or one that is not closed.
std::string format_log_action(std::string_view pattern,
                              const std::vector<std::pair<std::string, std::optional<std::string>>>& params);

}  // namespace dorvex
