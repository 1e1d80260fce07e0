// The console's command table: every command word in long and short form, its parameters with
// their short names and defaults, whether the help lists it, and the request path that selects
// its handler. Plain constant data; the parser and the help read it through ConsoleCommandTable
// (console/command_table.h), which applies the optional custom file on top.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace dorvex {

// Request paths: each value equals its name. "restoreDB" belongs to no command and "runApp"
// has no handler (the entry point starts the service itself).
namespace request_path_consts {
inline constexpr std::string_view runApp = "runApp";
inline constexpr std::string_view registerAgent = "registerAgent";
inline constexpr std::string_view updateAgent = "updateAgent";
inline constexpr std::string_view setAgentActivity = "setAgentActivity";
inline constexpr std::string_view saveDBMSConnection = "saveDBMSConnection";
inline constexpr std::string_view updateAgentConnection = "updateAgentConnection";
inline constexpr std::string_view getAgentConnection = "getAgentConnection";
inline constexpr std::string_view testAgentConnection = "testAgentConnection";
inline constexpr std::string_view removeAgentConnection = "removeAgentConnection";
inline constexpr std::string_view listJobs = "listJobs";
inline constexpr std::string_view runJob = "runJob";
inline constexpr std::string_view restoreDB = "restoreDB";
inline constexpr std::string_view showConsoleCommands = "showConsoleCommands";
inline constexpr std::string_view getAppVersion = "getAppVersion";
inline constexpr std::string_view setAppLogs = "setAppLogs";
inline constexpr std::string_view uploadLogs = "uploadLogs";
inline constexpr std::string_view getInfo = "getInfo";
inline constexpr std::string_view updateApp = "updateApp";
inline constexpr std::string_view restartService = "restartService";
inline constexpr std::string_view uploadDb = "uploadDb";
inline constexpr std::string_view stopService = "stopService";
inline constexpr std::string_view configureMysql = "configureMysql";
inline constexpr std::string_view checkReadyToStart = "checkReadyToStart";
inline constexpr std::string_view runJobCollector = "runJobCollector";
inline constexpr std::string_view runSubservice = "runSubservice";
inline constexpr std::string_view interactiveMenu = "interactiveMenu";
}  // namespace request_path_consts

inline constexpr std::array<std::string_view, 26> REQUEST_PATH_CONSTS{"runApp",
                                                                      "registerAgent",
                                                                      "updateAgent",
                                                                      "setAgentActivity",
                                                                      "saveDBMSConnection",
                                                                      "updateAgentConnection",
                                                                      "getAgentConnection",
                                                                      "testAgentConnection",
                                                                      "removeAgentConnection",
                                                                      "listJobs",
                                                                      "runJob",
                                                                      "restoreDB",
                                                                      "showConsoleCommands",
                                                                      "getAppVersion",
                                                                      "setAppLogs",
                                                                      "uploadLogs",
                                                                      "getInfo",
                                                                      "updateApp",
                                                                      "restartService",
                                                                      "uploadDb",
                                                                      "stopService",
                                                                      "configureMysql",
                                                                      "checkReadyToStart",
                                                                      "runJobCollector",
                                                                      "runSubservice",
                                                                      "interactiveMenu"};

// One parameter of a command. Long and short names are case-sensitive ("P" is the port, "p" the
// password). `value` is the default of an optional parameter: nullopt means "no default" (the
// parameter is then present with no value), "" is an empty text. A description may hold {0},
// which the loaded table fills with the address of the service's download page.
struct ConsoleParamSpec {
  std::string_view name;
  std::string_view short_name;
  std::optional<std::string_view> value;
  std::string_view description;
  bool is_public = true;
};

// One command. `has_params` is false for commands that take no parameter map at all: they
// accept any parameters unchecked. `is_get_method` is copied into the parsed request only.
struct ConsoleCommandSpec {
  std::string_view command;
  std::string_view short_command;
  bool has_params = false;
  std::span<const ConsoleParamSpec> required;
  std::span<const ConsoleParamSpec> optional;
  std::span<const ConsoleParamSpec> conditional;
  std::string_view url;
  bool is_get_method = false;
  std::string_view description;
  bool is_public = true;
};

// The 25 commands, in table order (the order the help lists them and the parser tries them).
extern const std::array<ConsoleCommandSpec, 25> CONSOLE_COMMANDS;

}  // namespace dorvex
