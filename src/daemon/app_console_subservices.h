// The daemon's operations that the console runs in the foreground: one cycle of the lost-log
// collector ("--run-job-collector") and any of the service's loops or start-up steps by name
// ("--run-subservice"). A loop run this way runs until its process is killed, as in the service.
#pragma once

#include <string_view>

#include "console/console_subservices.h"

namespace dorvex {

class App;
class AppServices;

class AppConsoleSubservices : public ConsoleSubservices {
 public:
  AppConsoleSubservices(App& app, AppServices& services) : app_(app), services_(services) {}

  void cleanup_lost_backup_logs() override;
  // Names: the six loops (e.g. "pin_remote_server_service"), "setup_app_settings" and
  // "cleanup_process". Raises Error (UNKNOWN_SUBSERVICE) for any other name.
  void run_subservice(std::string_view service_name) override;

 private:
  App& app_;
  AppServices& services_;
};

}  // namespace dorvex
