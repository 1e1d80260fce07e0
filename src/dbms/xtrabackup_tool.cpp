#include "dbms/xtrabackup_tool.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "config/agent_settings.h"
#include "core/app_output.h"
#include "native/native_command.h"
#include "native/scoped_temp_folder.h"
#include "util/names.h"
#include "util/strings.h"
#include "util/working_area.h"

namespace dorvex {

namespace {

constexpr std::size_t ERROR_TAIL_LINES = 30;

// The last lines of the program's log: the failure is at its end, after pages of progress.
std::string log_tail(const std::string& text) {
  std::size_t start = text.size();
  for (std::size_t lines = 0; start > 0 && lines <= ERROR_TAIL_LINES;) {
    --start;
    if (text[start] == '\n') ++lines;
  }
  return start == 0 ? text : text.substr(start + 1);
}

// Decodes one UTF-8 character at text[i]; advances i. A malformed sequence gives its first byte.
unsigned code_point_at(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const int extra = byte >= 0xF8 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
  if (extra == 0 || i + extra >= text.size()) {
    ++i;
    return byte;
  }
  unsigned value = byte & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return byte;
    }
    value = (value << 6) | (next & 0x3F);
  }
  i += extra + 1;
  return value;
}

}  // namespace

XtrabackupTool::XtrabackupTool(DbmsSettings settings, ProcessRunner& runner)
    : settings_(std::move(settings)), runner_(runner) {}

std::string XtrabackupTool::program() const {
  const std::string& configured = settings_.utils_path.xtrabackup_path;
  std::error_code error;
  if (configured == DbmsUtilityPaths{}.xtrabackup_path && !std::filesystem::exists(configured, error))
    return std::string(MARIABACKUP_PATH);
  return configured;
}

std::string XtrabackupTool::option_file_text() const {
  std::string text = "[xtrabackup]\n";
  const std::string user = settings_.connection.user.empty() ? "root" : settings_.connection.user;
  text += "user=" + option_file_value(user) + "\n";
  const std::string password = plain_secret(settings_.connection.password);
  if (!password.empty()) text += "password=" + option_file_value(password) + "\n";
  return text;
}

std::string XtrabackupTool::run(const std::vector<std::string>& options) const {
  const std::string password = plain_secret(settings_.connection.password);
  ScopedTempFolder folder(private_area(parse_working_dir(agent_settings().working_directory)), "xtrabackup_");
  const std::string file = folder.path() + "/client.cnf";
  {
    UniqueFd fd = create_new_file(file, 0600);
    write_all(fd.get(), option_file_text(), file);
  }
  Command command;
  command.argv = {program(), "--defaults-extra-file=" + file};
  command.argv.insert(command.argv.end(), options.begin(), options.end());
  std::vector<std::string> secrets;
  if (!password.empty()) secrets.push_back(password);
  CommandResult result = NativeCommand(runner_).run(command, secrets);
  if (!result.success()) {
    const std::string text = log_tail(result.error);
    throw CommandFailed(text.find_first_not_of(" \t\r\n") == std::string::npos
                            ? app_output("NATIVE_COMMAND_FAILED", command_line_text(command.argv), result.exit_code)
                            : text,
                        result.exit_code);
  }
  return std::move(result.output);
}

std::string option_file_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string mysql_folder_name(std::string_view database) {
  std::string out;
  for (std::size_t i = 0; i < database.size();) {
    const char c = database[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      out += c;
      ++i;
      continue;
    }
    const unsigned code = code_point_at(database, i);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "@%04x", code & 0xFFFF);
    out += buffer;
  }
  return out;
}

}  // namespace dorvex
