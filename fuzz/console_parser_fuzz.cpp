// Feeds arbitrary command lines to the console dispatcher, and arbitrary text to the custom
// commands merge. The input is split on NUL or line breaks into arguments after the program name.
// Nothing may crash, hang or touch the terminal: prompts and stored data are fakes, and so are the
// operations a parsed command runs, except the help, which is the parser's own.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/command_table.h"
#include "console/console_dispatcher.h"
#include "console/console_help.h"
#include "core/errors.h"

namespace {

using namespace dorvex;

class ScriptedPrompt : public PasswordPrompt {
 public:
  std::string read_password(std::string_view) override {
    // Blank twice, then a value: covers the repeat of the SSH password prompt without looping.
    ++calls_;
    if (calls_ > 16) throw Error("too many prompts");
    return calls_ % 3 == 0 ? "secret" : "";
  }

 private:
  int calls_ = 0;
};

class StoredConnections : public StoredConnectionLookup {
 public:
  std::optional<StoredSshSettings> ssh_settings(std::string_view id) override {
    if (id.empty() || id[0] == '0') return std::nullopt;
    if (id[0] == 'N') return StoredSshSettings{"None", "None", std::nullopt};
    return StoredSshSettings{"gw", "tunnel", "stored"};
  }
};

class NoAgent : public AgentVersionLookup {
 public:
  std::optional<VersionRecord> stored_agent_version() override { return std::nullopt; }
};

// Every operation but the help accepts its parameters and does nothing.
class ParsedOnly : public ConsoleOperations {
 public:
  explicit ParsedOnly(ConsoleParser& parser) : parser_(parser) {}
  void show_console_commands(const ConsoleParams& params) override { parser_.show_console_commands(params); }
  void register_agent(const ConsoleParams&) override {}
  void update_agent(const ConsoleParams&) override {}
  void deactivate_agent(const ConsoleParams&) override {}
  void add_dbms_connection(const ConsoleParams&) override {}
  void update_dbms_connection(const ConsoleParams&) override {}
  void get_agent_connection(const ConsoleParams&) override {}
  void check_agent_connection(const ConsoleParams&) override {}
  void remove_agent_connection(const ConsoleParams&) override {}
  void list_jobs(const ConsoleParams&) override {}
  void run_job(const ConsoleParams&) override {}
  void get_app_version(const ConsoleParams&) override {}
  void set_logging(const ConsoleParams&) override {}
  void upload_logs(const ConsoleParams&) override {}
  void get_info(const ConsoleParams&) override {}
  void update_package(const ConsoleParams&) override {}
  void restart_service(const ConsoleParams&) override {}
  void upload_local_db(const ConsoleParams&) override {}
  void stop_service(const ConsoleParams&) override {}
  void configure_mysql(const ConsoleParams&) override {}
  void checK_ready_to_start(const ConsoleParams&) override {}
  void run_job_collector(const ConsoleParams&) override {}
  void run_subservice(const ConsoleParams&) override {}
  void run_interactive_menu(const ConsoleParams&) override {}

 private:
  ConsoleParser& parser_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A directory that does not exist: no custom file, no deployment file, no database.
  setenv("DORVEX_APP_DIR", "/nonexistent/dorvex-console-fuzz/", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> argv{"dorvex"};
  std::string current;
  for (char c : input) {
    if (c == '\0' || c == '\n') {
      argv.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) argv.push_back(current);

  std::ostringstream out;
  ScriptedPrompt prompt;
  StoredConnections connections;
  NoAgent versions;
  ConsoleDispatcher dispatcher({out, prompt, connections, versions},
                               [](ConsoleParser& parser, const ConsoleEnvironment&) -> std::unique_ptr<ConsoleOperations> {
                                 return std::make_unique<ParsedOnly>(parser);
                               });
  const int code = dispatcher.parse_console_command_with_params(argv);
  if (code != 0 && code != 1 && code != 130) std::abort();

  auto commands = builtin_console_commands();
  try {
    apply_custom_console_commands(commands, input, "fuzz");
    std::string help = render_console_command_list(commands);
    for (const auto& command : commands) help += render_console_command_usage(command);
    if (help.empty()) std::abort();
  } catch (const ConsoleCommandError&) {
  }
  return 0;
}
