// The physical backup program of the XtraBackup adapter: Percona XtraBackup at the configured
// "xtrabackup-path", or, when that is the default path and nothing is there, MariaDB's
// mariabackup (/usr/bin/mariabackup), a fork with the same options.
//
// The connection's user and password never reach the program's argv (every local user can read
// it): they go into a private option file, made O_EXCL with mode 0600 in a fresh folder of the
// agent's private area, named by --defaults-extra-file as the program's first option (the only
// place it reads that option) and removed when the run ends, whatever its outcome. Failures raise
// CommandFailed with the end of the program's log, the password masked.
//
// The program matches databases by their folder names, so a database is named to it by
// mysql_folder_name (the server's own file-name encoding of the name).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbms/dbms_settings.h"
#include "platform/subprocess.h"

namespace dorvex {

inline constexpr std::string_view MARIABACKUP_PATH = "/usr/bin/mariabackup";

class XtrabackupTool {
 public:
  XtrabackupTool(DbmsSettings settings, ProcessRunner& runner);

  // The program that runs.
  std::string program() const;
  // Runs the program with the option file and then options; returns its standard output.
  std::string run(const std::vector<std::string>& options) const;
  // The option file's text: an [xtrabackup] group with the user and, when there is one, the password.
  std::string option_file_text() const;

 private:
  DbmsSettings settings_;
  ProcessRunner& runner_;
};

// A value as an option file writes it: double-quoted, backslash, quote and control characters escaped.
std::string option_file_value(std::string_view value);

// The name of the database's folder in the data folder: ASCII letters, digits and "_" stay; every
// other character becomes "@" and its code point as four lower-case hex digits (the server's
// encoding; a few non-ASCII letters have shorter codes there, and the caller checks that the folder
// exists). Invalid UTF-8 is taken byte by byte.
std::string mysql_folder_name(std::string_view database);

}  // namespace dorvex
