#include "daemon/entry_point.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "console/console_dispatcher.h"
#include "core/app_output.h"
#include "core/console_color.h"
#include "daemon/agent_app_services.h"
#include "daemon/app.h"
#include "daemon/app_console_subservices.h"
#include "daemon/client_events.h"
#include "log/log.h"
#include "platform/process_title.h"
#include "util/console_output.h"

namespace dorvex {

namespace {

int start_service() {
  ServiceClientEvents events;
  AgentAppServices services(events);
  App app(services, events);
  try {
    app.start_app();
    return 0;
  } catch (const std::exception& error) {
    print_color_text(error.what(), ConsoleColor::RED, std::cerr);
    return 1;
  }
}

int stop_service() {
  ServiceClientEvents events;
  AgentAppServices services(events);
  App app(services, events);
  return app.stop_app(std::cout);
}

}  // namespace

int run_entry_point(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (arguments.size() < 2) arguments.emplace_back("--menu");
  if (::geteuid() != 0) {
    print_color_text(app_output("NOT_ROOT"), ConsoleColor::RED);
    return 0;
  }

  // Backups, dumps and logs are root's alone whichever command makes them: the daemon, a job run
  // from the command line or a restore.
  ::umask(077);
  init_process_title(argc, argv);
  // An inherited "ignore SIGCHLD" would make the kernel reap children at once, and every wait
  // for a child's exit status would fail.
  ::signal(SIGCHLD, SIG_DFL);
  // The service keeps nothing its starter had open: a caller reading a pipe to its end would
  // otherwise wait for as long as the service runs.
  if (arguments[1] == "--start") ::syscall(SYS_close_range, 3U, ~0U, 0U);
  init_logging_at_start();

  if (arguments[1] == "--start") return start_service();
  if (arguments[1] == "--stop") return stop_service();

  std::vector<char*> console_argv;
  for (std::string& argument : arguments) console_argv.push_back(argument.data());
  console_argv.push_back(nullptr);
  ServiceClientEvents events;
  AgentAppServices services(events);
  App app(services, events);
  AppConsoleSubservices subservices(app, services);
  return parse_console_command_with_params(static_cast<int>(arguments.size()), console_argv.data(), &subservices);
}

}  // namespace dorvex
