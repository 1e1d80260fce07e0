/*
 * Walks the text once, collecting characters in word until a blank outside quotes ends it. Each
 * branch consumes one blank, escape, quoted section or plain character and moves i past it. Quoted
 * and plain pieces that touch join into one word: a'b c'"d" gives the single word ab cd.
 */
#include "native/shell_words.h"

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<std::string> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // an empty quoted word ('' or "") still counts as a word
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word
      // starts.
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) throw Error(app_output("NATIVE_OPTIONS_TRAILING_BACKSLASH", text));
      // A backslash before a line break joins the lines, as in a shell.
      if (text[i + 1] != '\n') {
        word += text[i + 1];
        // Set only for a real character, so a joined line break between blanks adds no empty word.
        in_word = true;
      }
      i += 2;
    } else if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) throw Error(app_output("NATIVE_OPTIONS_UNCLOSED_QUOTE", text));
      word.append(text.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Before any other character the backslash is kept as text: "a\b" in double quotes stays
        // a\b.
        if (d == '\\' && i + 1 < text.size()) {
          char next = text[i + 1];
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            word += next;
            i += 2;
            continue;
          }
          if (next == '\n') {
            i += 2;
            continue;
          }
        }
        word += d;
        ++i;
      }
      if (!closed) throw Error(app_output("NATIVE_OPTIONS_UNCLOSED_QUOTE", text));
      // Set even when nothing was between the quotes.
      in_word = true;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace dorvex
