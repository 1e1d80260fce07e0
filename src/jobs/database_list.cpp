// GCC 12 reports a false "may be used uninitialized" inside its own <regex> automaton code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "jobs/database_list.h"

#include <algorithm>
#include <regex>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/strings.h"

namespace dorvex {

std::vector<std::string> add_server_databases(std::vector<std::string> listed, const std::vector<std::string>& server,
                                              const std::vector<std::string>& exclude_patterns) {
  // All patterns are compiled before any name is looked at, so a bad one raises even when the
  // server has no databases. The text is kept beside each pattern for the error message.
  std::vector<std::pair<std::string, std::regex>> patterns;
  for (const std::string& text : exclude_patterns) {
    try {
      patterns.emplace_back(text, std::regex(text, std::regex::ECMAScript));
    } catch (const std::regex_error& error) {
      throw Error(app_output("JOB_BAD_EXCLUDE_PATTERN", utf8_prefix(text, 100), error.what()));
    }
  }
  auto excluded = [&](const std::string& name) {
    for (const auto& [text, pattern] : patterns) {
      try {
        // A match anywhere excludes the name: "test" also drops "latest", while "^test" does not.
        if (std::regex_search(name, pattern)) return true;
      } catch (const std::regex_error& error) {  // too complex for this name
        throw Error(app_output("JOB_BAD_EXCLUDE_PATTERN", utf8_prefix(text, 100), error.what()));
      }
    }
    return false;
  };
  for (const std::string& name : server) {
    // Exclusion applies to the server's names only; a database the job lists stays even if a
    // pattern matches it.
    if (name.empty() || excluded(name)) continue;
    // The search covers names added by this loop too: listed {a} and server {a, b, b} give {a, b}.
    if (std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
    listed.push_back(name);
  }
  return listed;
}

}  // namespace dorvex
