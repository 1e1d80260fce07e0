// The client commands a restored dump may hold. mysql and psql run commands of their own besides
// SQL ("\! id", "\o /file", "source /file", "pager ..."), and a dump altered where it was stored
// would run them as the agent's user (root). These checks find such lines before the client sees
// them; a dump that holds one is refused whole (RESTORE_DUMP_CLIENT_COMMAND, naming its line).
//
// mysql: a MariaDB client restores with --sandbox, which refuses the commands itself. For a client
// without it, mysql_client_command_in() judges each line on its own, without modelling the
// client's quoting: mysql recognises a command after an odd run of backslashes, and whether it is
// inside a string depends on the server's sql_mode (NO_BACKSLASH_ESCAPES), which a dump can change
// in ways no text check follows. So "\!", "\.", "\T", "\P" and "\e" are refused wherever they are
// (mysqldump writes none of them: its string escapes are \0 \' \" \b \n \r \t \Z \\), and so is a
// line whose first word is system, source, tee, pager, edit, connect or ssl_session_data_print. A
// dump made without quoted names whose column is named like one of these words is refused too.
//
// psql: PsqlDumpCheck follows psql's own lexing across lines (quotes, E'' strings, dollar quotes,
// quoted names, comments) and allows only the commands pg_dump itself writes: "\connect",
// "\restrict" and "\unrestrict" alone on their line (no further backslash or backquote on it), and
// "\." ending the data of a COPY ... FROM stdin, whose lines are data, not commands. Whether a
// backslash escapes the quote after it in a '' string depends on standard_conforming_strings, which
// a dump can change: such a string (an odd run of backslashes before a quote) is refused, so that
// both readings end every string at the same place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// The client command a line would make a mysql client (without --sandbox) run, or nothing.
std::optional<std::string> mysql_client_command_in(std::string_view line);

class PsqlDumpCheck {
 public:
  // The line's refused command (or why the line cannot be judged), or nothing when it is SQL,
  // COPY data or one of pg_dump's own commands. Lines come in order, without their line break.
  std::optional<std::string> check(std::string_view line);

 private:
  enum class State { Normal, Quote, EscapeQuote, Ident, Dollar, Comment };
  std::optional<std::string> scan(std::string_view line);
  std::optional<std::string> own_command(std::string_view line) const;

  State state_ = State::Normal;
  std::string dollar_tag_;
  int comment_depth_ = 0;
  bool statement_empty_ = true;
  bool in_copy_data_ = false;
  int statement_ends_ = 0;  // statements ended on the current line
};

// Reads the dump from fd to its end and throws Error (RESTORE_DUMP_CLIENT_COMMAND with name and
// the line number) at the first refused line; memory holds one line.
void check_mysql_dump_for_client_commands(int fd, const std::string& name);
void check_psql_dump_for_client_commands(int fd, const std::string& name);

}  // namespace dorvex
