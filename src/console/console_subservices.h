// The service's own maintenance operations that two console commands run in the foreground:
// "--run-job-collector" (one cycle of the lost-log collector) and "--run-subservice" (one of the
// service loops by name). They belong to the daemon, which links the console rather than the
// other way round, so the program's entry point hands them in; a console run without them says
// that the command is not available.
#pragma once

#include <string_view>

namespace dorvex {

class ConsoleSubservices {
 public:
  virtual ~ConsoleSubservices() = default;
  // One cycle of the lost-log collector (cleanup_lost_backup_logs) in this process.
  virtual void cleanup_lost_backup_logs() = 0;
  // Runs the service loop named service_name in this process; raises for an unknown name.
  virtual void run_subservice(std::string_view service_name) = 0;
};

}  // namespace dorvex
