#include "support/debug_log.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log.h"
#include "log/log_file.h"
#include "log/log_settings.h"

namespace dorvex::testing {

DebugLog::DebugLog(const TempAppDir& app) : app_(app) {
  app_.write_file("dynamic_settings.json", R"({"is_logging_activated": true, "level": "DEBUG", "debug-size": 100000})");
  init_logging_at_start();
}

DebugLog::~DebugLog() {
  set_log_settings(LogSettings{});
  log_detail::close_log_file();
  std::filesystem::remove(app_.file("dynamic_settings.json"));
  init_logging_at_start();
}

std::string DebugLog::text() const {
  std::ifstream in(current_log_file_path(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace dorvex::testing
