// Debug logging switched on for one test inside a TempAppDir, and the text of the log file it
// writes; logging goes back to its start-up settings at the end. For tests that check what may
// (and may not) reach the log.
#pragma once

#include <string>

#include "support/temp_app_dir.h"

namespace dorvex::testing {

class DebugLog {
 public:
  explicit DebugLog(const TempAppDir& app);
  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // Everything written to the current log file so far.
  std::string text() const;

 private:
  const TempAppDir& app_;
};

}  // namespace dorvex::testing
