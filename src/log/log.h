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
#include <ostream>
#include "log/source_location.h"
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

// Reads the settings (reload_log_settings) and records whether logging is on, and at which level,
// as the program starts; that decides which contracts wrap their operations for the rest of this
// process (forked children inherit it). Until it is called only the swallowing contracts wrap.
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
void log_data(std::string_view text, SourceLocation where = SourceLocation::current()) noexcept;

// Two data lines: text, then the error's text.
void log_error(const std::exception& error, std::string_view text,
               SourceLocation where = SourceLocation::current()) noexcept;

// Appends text and a line break to today's file without level or fields; to stdout if even that fails.
void save_extra_error(std::string_view text) noexcept;

// --- Contracts ---------------------------------------------------------------------------

namespace log_detail {

template <typename T>
inline constexpr bool is_streamable = requires(std::ostream& out, const T& value) { out << value; };

// Text of one logged argument or result; Secret values become LOG_MASK, absent values "None",
// ranges "[a, b]", values without a text form "<value>".
template <typename T>
std::string arg_text(const T& value) {
  if constexpr (std::is_same_v<T, Secret>) {
    return std::string(LOG_MASK);
  } else if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
    return "None";
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value.has_value() ? arg_text(*value) : std::string("None");
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return value ? std::string(value) : std::string("None");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> || std::is_arithmetic_v<T>) {
    return to_text(value);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else if constexpr (requires { value.first; value.second; }) {
    return "(" + arg_text(value.first) + ", " + arg_text(value.second) + ")";
  } else if constexpr (is_streamable<T>) {
    return to_text(value);
  } else if constexpr (requires { value.begin(); value.end(); }) {
    std::string out = "[";
    for (const auto& item : value) {
      if (out.size() > 1) out += ", ";
      out += arg_text(item);
    }
    return out + "]";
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

// Whether a wrapped operation of this contract writes entry and exit lines at all.
constexpr bool writes_entry_and_exit(LogContract contract) {
  return contract != LogContract::OnlyException && contract != LogContract::OnlyExceptionWithoutRaising;
}

// The writers behind the contracts. They check the current settings themselves and never throw.
void write_enter(LogContract contract, std::string_view name, const SourceLocation& where,
                 const std::function<std::string()>& args) noexcept;
void write_exit(LogContract contract, std::string_view name, const SourceLocation& where,
                const std::function<std::string()>& result) noexcept;
void write_error(std::string_view name, const SourceLocation& where, std::exception_ptr error) noexcept;

}  // namespace log_detail

// Names the logged operation ("Class.operation" or a plain function name) and where it is.
struct LogSite {
  std::string_view name;
  SourceLocation where;
  LogSite(const char* n, SourceLocation w = SourceLocation::current()) : name(n), where(w) {}
  LogSite(std::string_view n, SourceLocation w = SourceLocation::current()) : name(n), where(w) {}
  // The name is only read during the log_call it is given to, so a temporary string is fine.
  LogSite(const std::string& n, SourceLocation w = SourceLocation::current()) : name(n), where(w) {}
};

namespace log_detail {

template <typename Body, typename... Args>
auto run_logged(LogContract contract, const LogSite& site, Body& body, const Args&... args) {
  using R = std::invoke_result_t<Body&>;
  if (!is_wrapped(contract)) return body();
  const bool lines = writes_entry_and_exit(contract);
  if (lines) write_enter(contract, site.name, site.where, [&] { return args_text(args...); });
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      if (lines) {
        write_exit(contract, site.name, site.where,
                   [&] { return contract == LogContract::Func ? args_text(args...) : std::string("None"); });
      }
    } else {
      R result = body();
      if (lines) {
        write_exit(contract, site.name, site.where,
                   [&] { return contract == LogContract::Func ? args_text(args...) : arg_text(result); });
      }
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
