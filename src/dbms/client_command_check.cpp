/*
 * Feeds a dump line by line to a check and throws at the first line it refuses. Both public
 * functions pass their check to check_dump_lines as a callback. The mysql check keeps nothing
 * between lines; the psql one carries a single PsqlDumpCheck through the whole dump, so its lines
 * must start at the first and come in order. For each line, check() chooses between COPY data,
 * own_command() and scan(), and scan() leaves its state for the next line.
 */
#include "dbms/client_command_check.h"

#include <array>

#include "core/app_output.h"
#include "core/errors.h"
#include "dbms/dump_io.h"
#include "util/strings.h"

namespace dorvex {

namespace {

constexpr std::size_t EXCERPT = 80;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Bytes from 0x80 up count as letters, so a UTF-8 name is not cut inside a character.
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first word of a line (after blanks), in lower case, when a blank, ";" or the end follows it.
std::string first_word(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  std::size_t end = at;
  while (end < line.size() && is_letter(line[end])) ++end;
  // "edit1" or "source," is not a command word; the empty result matches nothing in the refused
  // list.
  if (end < line.size() && !is_blank(line[end]) && line[end] != ';') return "";
  return to_lower_ascii(line.substr(at, end - at));
}

// A dump line can be very long, so the error shows its first 80 bytes, with "..." when more
// follow.
std::string excerpt(std::string_view line) {
  std::string text(line.substr(0, EXCERPT));
  if (line.size() > EXCERPT) text += "...";
  return text;
}

template <typename Check>
void check_dump_lines(int fd, const std::string& name, Check&& check) {
  DumpLineReader reader(fd, name);
  std::string line;
  bool had_break = false;
  while (reader.next(line, had_break)) {
    if (std::optional<std::string> refused = check(line)) {
      throw Error(app_output("RESTORE_DUMP_CLIENT_COMMAND", name, reader.line_number(), *refused, excerpt(line)));
    }
  }
}

}  // namespace

std::optional<std::string> mysql_client_command_in(std::string_view line) {
  static constexpr std::array<std::string_view, 7> words{"system", "source", "tee", "pager",
                                                         "edit",   "connect", "ssl_session_data_print"};
  const std::string word = first_word(line);
  for (std::string_view refused : words)
    if (word == refused) return word;
  static constexpr std::string_view commands = "!.TPe";
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '\\') continue;
    // Backslashes pair up: two before "!" are an escaped backslash and pass, three leave one over
    // and are refused. After the run, at stands on the character behind it, which is no backslash,
    // so the loop may step past it.
    std::size_t run = 0;
    while (at + run < line.size() && line[at + run] == '\\') ++run;
    at += run;
    if (run % 2 == 1 && at < line.size() && commands.find(line[at]) != std::string_view::npos)
      return "\\" + std::string(1, line[at]);
  }
  return std::nullopt;
}

std::optional<std::string> PsqlDumpCheck::check(std::string_view line) {
  // Tested first, because data lines may begin with a backslash, such as \N for a null, and must
  // not be judged as commands.
  if (in_copy_data_) {
    if (line == "\\." || line == "\\.\r") {
      in_copy_data_ = false;
      statement_empty_ = true;
    }
    return std::nullopt;
  }
  // A command is accepted only in the first column, with no statement open. own_command() changes
  // no state, so the next line starts a statement too.
  if (state_ == State::Normal && statement_empty_ && !line.empty() && line[0] == '\\') return own_command(line);
  // Must be read before scan(), which changes state_ and statement_empty_.
  const bool copy_start = state_ == State::Normal && statement_empty_ && to_lower_ascii(line.substr(0, 5)) == "copy ";
  statement_ends_ = 0;
  if (std::optional<std::string> refused = scan(line)) return refused;
  if (copy_start && state_ == State::Normal && statement_empty_ && statement_ends_ == 1) {
    std::string_view text = line;
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    // COPY ... FROM stdin; alone on its line, as pg_dump writes it: its data lines follow.
    if (to_lower_ascii(text).ends_with(" from stdin;")) in_copy_data_ = true;
  }
  return std::nullopt;
}

// Nothing means allowed; otherwise the command word comes back for the error. "\connect shop"
// splits into "\connect" and " shop".
std::optional<std::string> PsqlDumpCheck::own_command(std::string_view line) const {
  std::size_t end = 1;
  while (end < line.size() && !is_blank(line[end])) ++end;
  const std::string command(line.substr(0, end));
  const std::string_view rest = line.substr(end);
  if (command == "\\connect" && rest.find_first_of("\\`") == std::string_view::npos) return std::nullopt;
  // Exactly one word of letters and digits may follow: "\restrict ab12" passes, while a bare
  // "\restrict" (0 words) and "\restrict a b" (2 words) are refused.
  if (command == "\\restrict" || command == "\\unrestrict") {
    std::size_t words = 0;
    bool blank = true;
    for (char c : rest) {
      if (is_blank(c)) {
        blank = true;
        continue;
      }
      if (!is_letter(c) && !is_digit(c)) return command;
      if (blank) ++words;
      blank = false;
    }
    if (words == 1) return std::nullopt;
  }
  return command;
}

// Quotes, comments and open statements last across lines and live in members. The token before the
// current character is local, because a line break ends it.
std::optional<std::string> PsqlDumpCheck::scan(std::string_view line) {
  enum class Token { None, Ident, Number };
  Token token = Token::None;
  std::size_t ident_length = 0;
  char ident_first = 0;
  std::size_t string_start = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    const char next = at + 1 < line.size() ? line[at + 1] : '\0';
    switch (state_) {
      case State::Normal: {
        if (c == '-' && next == '-') return std::nullopt;  // the rest of the line is a comment
        if (c == '/' && next == '*') {
          state_ = State::Comment;
          comment_depth_ = 1;
          ++at;
          token = Token::None;
          continue;
        }
        // A backslash outside quotes and comments is refused, shown with up to 12 characters after
        // it.
        if (c == '\\') return "\\" + std::string(line.substr(at + 1, 12));
        if (c == '\'') {
          // Only a lone e or E right before the quote makes an escape string; in "type'" the
          // identifier has length 4, so the quote opens a plain one.
          const bool escapes = token == Token::Ident && ident_length == 1 && (ident_first == 'e' || ident_first == 'E');
          state_ = escapes ? State::EscapeQuote : State::Quote;
          string_start = at + 1;
          statement_empty_ = false;
          token = Token::None;
          continue;
        }
        if (c == '"') {
          state_ = State::Ident;
          statement_empty_ = false;
          token = Token::None;
          continue;
        }
        // Inside an identifier "$" is an ordinary character, so "a$b$" opens no dollar quote.
        if (c == '$' && token != Token::Ident) {
          std::size_t end = at + 1;
          if (end < line.size() && is_letter(line[end])) {
            while (end < line.size() && (is_letter(line[end]) || is_digit(line[end]))) ++end;
          }
          if (end < line.size() && line[end] == '$') {
            dollar_tag_ = std::string(line.substr(at, end - at + 1));
            state_ = State::Dollar;
            statement_empty_ = false;
            // Moves to the tag's closing "$", so that it is not read as the start of another tag.
            at = end;
            token = Token::None;
            continue;
          }
          token = Token::Number;  // a parameter such as $1
          statement_empty_ = false;
          continue;
        }
        if (c == ';') {
          statement_empty_ = true;
          ++statement_ends_;
          token = Token::None;
          continue;
        }
        if (is_blank(c)) {
          token = Token::None;
          continue;
        }
        statement_empty_ = false;
        if (is_letter(c)) {
          if (token == Token::Ident) {
            ++ident_length;
          } else if (token == Token::Number) {
            token = Token::None;  // a number's trailing letter ends it
          } else {
            token = Token::Ident;
            ident_length = 1;
            ident_first = c;
          }
        } else if (is_digit(c)) {
          if (token == Token::Ident) ++ident_length;
          else token = Token::Number;
        } else if (c == '$' && token == Token::Ident) {
          ++ident_length;
        } else if (!(c == '.' && token == Token::Number)) {
          token = Token::None;
        }
        continue;
      }
      case State::Quote: {
        if (c != '\'') continue;
        // Counts the backslashes before the quote, back to the string's start or, for a string
        // begun earlier, the line's start. One is refused; two end the string under either
        // setting.
        std::size_t run = 0;
        while (at - run > string_start && line[at - run - 1] == '\\') ++run;
        if (run % 2 == 1) return std::string("a string whose end depends on standard_conforming_strings");
        if (next == '\'') {
          ++at;
          continue;
        }
        state_ = State::Normal;
        continue;
      }
      case State::EscapeQuote:
        // Skips the escaped character. A backslash last on its line escapes the line break, so
        // nothing carries over.
        if (c == '\\') {
          ++at;
        } else if (c == '\'') {
          if (next == '\'') ++at;
          else state_ = State::Normal;
        }
        continue;
      case State::Ident:
        if (c == '"') {
          if (next == '"') ++at;
          else state_ = State::Normal;
        }
        continue;
      case State::Dollar:
        // The whole tag must match, so "$b$" does not close "$a$".
        if (c == '$' && line.substr(at, dollar_tag_.size()) == dollar_tag_) {
          at += dollar_tag_.size() - 1;
          state_ = State::Normal;
        }
        continue;
      case State::Comment:
        if (c == '/' && next == '*') {
          ++comment_depth_;
          ++at;
        } else if (c == '*' && next == '/') {
          ++at;
          if (--comment_depth_ == 0) state_ = State::Normal;
        }
        continue;
    }
  }
  return std::nullopt;
}

void check_mysql_dump_for_client_commands(int fd, const std::string& name) {
  check_dump_lines(fd, name, [](std::string_view line) { return mysql_client_command_in(line); });
}

void check_psql_dump_for_client_commands(int fd, const std::string& name) {
  // One object for the whole dump, captured by reference; a fresh one per line would forget open
  // quotes and COPY data.
  PsqlDumpCheck check;
  check_dump_lines(fd, name, [&](std::string_view line) { return check.check(line); });
}

}  // namespace dorvex
