/*
 * Turns an argv into a child process, a log entry and either output text or an exception. Every
 * run_linux_script variant ends in run(), which masks the error text but does not judge the
 * result; run_linux_script_with_password is the one place that turns a failed result into
 * CommandFailed. The variant for script lines first writes them to a temporary folder that lives
 * until bash has ended.
 */
#include "native/native_command.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/app_output.h"
#include "log/log.h"
#include "native/password_mask.h"
#include "native/scoped_temp_folder.h"
#include "util/working_area.h"
#include "platform/no_destructor.h"

namespace dorvex {

namespace {

bool needs_quotes(const std::string& word) {
  // Without quotes an empty argument would vanish from the shown line.
  if (word.empty()) return true;
  for (unsigned char c : word) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '=' || c == ':' || c == ',' ||
          c == '@' || c == '+' || c >= 0x80))
      return true;
  }
  return false;
}

}  // namespace

std::string command_line_text(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& word : argv) {
    if (!out.empty()) out += ' ';
    if (!needs_quotes(word)) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) {
      // A single quote cannot stand inside single quotes, so the quoted run is closed, an escaped
      // quote added and a new run opened: it's becomes 'it'\''s'.
      if (c == '\'')
        out += "'\\''";
      else
        out += c;
    }
    out += '\'';
  }
  return out;
}

CommandResult NativeCommand::run(const Command& command, const std::vector<std::string>& passwords) {
  // This text is for the log alone; the runner gets the original argv.
  const std::string shown = mask_passwords(command_line_text(command.argv), passwords);
  return log_call(LogContract::Method, "NativeCommand.run", [&] {
    CommandResult result = runner_.run(command);
    result.error = mask_passwords(result.error, passwords);
    return result;
  }, shown);
}

std::string NativeCommand::run_linux_script_with_password(const Command& command,
                                                         const std::vector<std::string>& passwords) {
  CommandResult result = run(command, passwords);
  if (!result.success()) {
    std::string text = result.error;
    // Standard error holding only blanks or line breaks counts as empty, so the exception still
    // names the command and its exit code.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      text = app_output("NATIVE_COMMAND_FAILED", mask_passwords(command_line_text(command.argv), passwords),
                        result.exit_code);
    }
    throw CommandFailed(text, result.exit_code);
  }
  return std::move(result.output);
}

std::string NativeCommand::run_linux_script(const Command& command) {
  return run_linux_script_with_password(command, {});
}

std::optional<std::string> NativeCommand::try_run_linux_script(const Command& command) noexcept {
  try {
    return run_linux_script(command);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string NativeCommand::run_linux_script_as_file(const std::vector<std::string>& lines,
                                                    const std::string& parent_dir) {
  ScopedTempFolder folder(parent_dir);
  const std::string script = folder.path() + "/script.sh";
  {
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    UniqueFd out = create_new_file(script, 0700);
    write_all(out.get(), text, script);
    // Closing is checked before bash starts, because a write error may show only here and bash
    // would then run a cut-off script.
    if (out.reset() != 0) throw Error(app_output("FAILED_WRITE_FILE", script, std::strerror(errno)));
  }
  Command command;
  command.argv = {"bash", script};
  return run_linux_script(command);
}

NativeCommand& native_command() {
  static NoDestructor<NativeCommand> instance;
  return *instance;
}

}  // namespace dorvex
