// The line writers and the contracts' wrapping rule.

#include <unistd.h>

#include <cstdio>

#include "log/log.h"
#include "log/log_file.h"
#include "log/log_line.h"
#include "log/log_settings.h"

namespace dorvex {

namespace {

// What init_logging_at_start saw; decides wrapping for the life of the process.
struct StartState {
  bool active = false;
  LogLevel level = LogLevel::WARNING;
};

StartState& start_state() {
  static StartState state;
  return state;
}

// Entry, exit and data lines need logging on and a level of INFO or lower.
bool lines_enabled() { return log_settings().is_active && effective_log_level() <= LogLevel::INFO; }

log_detail::LineFields fields_for(const SourceLocation& where, std::string_view function, std::string_view tag) {
  return {static_cast<long>(::getpid()), log_detail::base_name(where.file_name()), where.line(), function, tag};
}

void write_line(LogLevel level, const std::string& message) {
  auto now = log_detail::log_now();
  log_detail::append_to_log_file(log_detail::format_line(level, now, message), now);
}

std::string exception_text(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

// Runs a writer's work; a failure goes to save_extra_error instead of to the caller.
template <typename Work>
void guarded(Work&& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    save_extra_error(e.what());
  } catch (...) {
    save_extra_error("Unknown failure while writing a log line");
  }
}

void write_enter_or_exit(std::string_view tag, std::string_view name, const SourceLocation& where,
                         const std::function<std::string()>& data) noexcept {
  guarded([&] {
    if (!lines_enabled()) return;
    auto fields = fields_for(where, name, tag);
    if (effective_log_level() == LogLevel::DEBUG) {
      // Masked before cutting, so a cut can never leave a secret's head in the clear.
      std::string text = log_detail::cut_text(mask_secrets(data()), log_settings().log_line_size);
      write_line(LogLevel::DEBUG, log_detail::format_message(fields, text));
    } else {
      write_line(LogLevel::INFO, log_detail::format_message(fields, std::nullopt));
    }
  });
}

}  // namespace

void init_logging_at_start() {
  reload_log_settings();
  start_state() = {log_settings().is_active, effective_log_level()};
}

LogLevel effective_log_level() {
  const LogSettings& settings = log_settings();
  if (settings.log_level) {
    if (auto level = log_detail::parse_level(*settings.log_level)) return *level;
  }
  return settings.is_active ? LogLevel::INFO : LogLevel::WARNING;
}

std::string current_log_file_path() { return log_detail::log_file_path_for(log_detail::log_now()); }

void log_data(std::string_view text, SourceLocation where) noexcept {
  guarded([&] {
    if (!lines_enabled()) return;
    auto fields = fields_for(where, log_detail::plain_function_name(where.function_name()), log_detail::TAG_INFO);
    write_line(LogLevel::INFO, log_detail::format_message(fields, mask_secrets(text)));
  });
}

void log_error(const std::exception& error, std::string_view text, SourceLocation where) noexcept {
  log_data(text, where);
  log_data(error.what(), where);
}

void save_extra_error(std::string_view text) noexcept {
  try {
    std::string line = mask_secrets(text);
    line += '\n';
    try {
      log_detail::append_to_log_file(line, log_detail::log_now());
      return;
    } catch (...) {
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
    // Nowhere left to report to.
  }
}

namespace log_detail {

bool is_wrapped(LogContract contract) {
  const StartState& start = start_state();
  switch (contract) {
    case LogContract::WithoutRaising:
    case LogContract::OnlyExceptionWithoutRaising:
      return true;
    case LogContract::ModuleMethodDebug:
      return start.active && start.level >= LogLevel::INFO;
    case LogContract::Method:
    case LogContract::ModuleMethod:
    case LogContract::Func:
    case LogContract::OnlyException:
      return start.active;
  }
  return start.active;
}

void write_enter(LogContract contract, std::string_view name, const SourceLocation& where,
                 const std::function<std::string()>& args) noexcept {
  if (!writes_entry_and_exit(contract)) return;
  write_enter_or_exit(TAG_ENTER, name, where, args);
}

void write_exit(LogContract contract, std::string_view name, const SourceLocation& where,
                const std::function<std::string()>& result) noexcept {
  if (!writes_entry_and_exit(contract)) return;
  write_enter_or_exit(TAG_EXIT, name, where, result);
}

void write_error(std::string_view name, const SourceLocation& where, std::exception_ptr error) noexcept {
  guarded([&] {
    // Every level lets error lines through; only logging being off stops them.
    if (!log_settings().is_active || effective_log_level() > LogLevel::ERROR) return;
    // C++ exceptions carry no stack trace, so the line ends after the error's text.
    std::string text = mask_secrets(exception_text(error)) + "|";
    write_line(LogLevel::ERROR, format_message(fields_for(where, name, TAG_ERROR), text));
  });
}

}  // namespace log_detail
}  // namespace dorvex
