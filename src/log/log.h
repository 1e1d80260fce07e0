// The diagnostic log: one file per day in <app dir>/logs/, shared by every process of the agent.
//
// Operations declare one of seven logging contracts by running their body through log_call().
// The choice whether an operation is wrapped at all is made once per program start
// (init_logging_at_start); with logging off a wrapped body is called directly, so logging costs
// one branch. Line writers never throw into their caller.
//
//   int LocalDB::count_jobs(int agent) {
//     return log_call(LogContract::Method, "LocalDB.count_jobs", [&] { ...; return n; }, agent);
//   }
//   log_call_without_raising(LogContract::WithoutRaising, "Job.send_logs", [&] { ... });
//
// Secrets never reach a line in the clear: pass them as Secret{...} arguments, and register
// secret values met at run time with register_secret() so every later line masks them.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/app_output.h"

namespace dorvex {

enum class LogContract {
  Method,                        // log_method: entry and exit lines; errors logged and propagated
  ModuleMethod,                  // log_module_method: the same for plain functions
  Func,                          // log_func: the program's main function; exit line carries the arguments
  ModuleMethodDebug,             // log_module_method_debug: frequent functions; not wrapped when DEBUG at start
  OnlyException,                 // log_only_exception: error line only, error propagates
  WithoutRaising,                // log_without_raising: entry/exit lines; error logged and swallowed
  OnlyExceptionWithoutRaising,   // log_only_exception_without_raising: error line; error swallowed
};

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40 };

// An argument or result that must be masked in every log line.
struct Secret {
  std::string_view value;
};

inline constexpr std::string_view LOG_MASK = "*****";

// --- Start-up and state -------------------------------------------------------------------

// Records whether logging was on (and at which level) when the program started; decides which
// contracts wrap their operations for the rest of this process (forked children inherit it).
void init_logging_at_start();

// The effective level from the current per-process settings (see log/log_settings.h).
LogLevel effective_log_level();

// Path of the log file for today (<app dir>/logs/YYYYMMDD.log).
std::string current_log_file_path();

// Masks value (when not empty) in every later log line of this process.
void register_secret(std::string_view value);

// text with every registered secret replaced by LOG_MASK.
std::string mask_secrets(std::string_view text);

// --- Line writers ------------------------------------------------------------------------

// A data line (INFO), never cut; written when logging is on and the level is INFO or lower.
void log_data(std::string_view text, std::source_location where = std::source_location::current());

// Two data lines: text, then the error's text.
void log_error(const std::exception& error, std::string_view text,
               std::source_location where = std::source_location::current());

// Appends text and a line break to today's file without level or fields; to stdout if even that fails.
void save_extra_error(std::string_view text);

// --- Contracts ---------------------------------------------------------------------------

namespace log_detail {

// Text of one logged argument or result; Secret values become LOG_MASK.
template <typename T>
std::string arg_text(const T& value) {
  if constexpr (std::is_same_v<T, Secret>) {
    return std::string(LOG_MASK);
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return "None";
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value.has_value() ? arg_text(*value) : std::string("None");
  } else if constexpr (requires { to_text(value); }) {
    return to_text(value);
  } else {
    return "<value>";
  }
}

template <typename... Args>
std::string args_text(const Args&... args) {
  std::string out;
  ((out += (out.empty() ? "" : ", ") + arg_text(args)), ...);
  return "(" + out + ")";
}

// Whether an operation declared with this contract is wrapped in this process.
bool is_wrapped(LogContract contract);

void write_enter(LogContract contract, std::string_view name, const std::source_location& where,
                 const std::function<std::string()>& args);
void write_exit(LogContract contract, std::string_view name, const std::source_location& where,
                const std::function<std::string()>& result);
void write_error(std::string_view name, const std::source_location& where, std::exception_ptr error);

}  // namespace log_detail

// Names the logged operation ("Class.operation" or a plain function name) and where it is.
struct LogSite {
  std::string_view name;
  std::source_location where;
  LogSite(const char* n, std::source_location w = std::source_location::current()) : name(n), where(w) {}
  LogSite(std::string_view n, std::source_location w = std::source_location::current()) : name(n), where(w) {}
};

namespace log_detail {

template <typename Body, typename... Args>
auto run_logged(LogContract contract, const LogSite& site, Body& body, const Args&... args) {
  using R = std::invoke_result_t<Body&>;
  if (!is_wrapped(contract)) return body();
  write_enter(contract, site.name, site.where, [&] { return args_text(args...); });
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      write_exit(contract, site.name, site.where,
                 [&] { return contract == LogContract::Func ? args_text(args...) : std::string("None"); });
    } else {
      R result = body();
      write_exit(contract, site.name, site.where,
                 [&] { return contract == LogContract::Func ? args_text(args...) : arg_text(result); });
      return result;
    }
  } catch (...) {
    write_error(site.name, site.where, std::current_exception());
    throw;
  }
}

}  // namespace log_detail

// Runs body under a contract that lets errors propagate (Method, ModuleMethod, Func,
// ModuleMethodDebug, OnlyException) and returns body's result.
template <typename Body, typename... Args>
auto log_call(LogContract contract, LogSite site, Body&& body, const Args&... args) {
  return log_detail::run_logged(contract, site, body, args...);
}

// Runs body under a swallowing contract (WithoutRaising, OnlyExceptionWithoutRaising): an error
// is logged and swallowed. Returns std::optional of body's result (nullopt after an error), or
// nothing for a void body.
template <typename Body, typename... Args>
auto log_call_without_raising(LogContract contract, LogSite site, Body&& body, const Args&... args) {
  using R = std::invoke_result_t<Body&>;
  if constexpr (std::is_void_v<R>) {
    try {
      log_detail::run_logged(contract, site, body, args...);
    } catch (...) {
    }
  } else {
    try {
      return std::optional<R>(log_detail::run_logged(contract, site, body, args...));
    } catch (...) {
      return std::optional<R>();
    }
  }
}

}  // namespace dorvex
