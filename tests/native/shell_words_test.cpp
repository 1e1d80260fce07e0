/*
 * Checks that option text is split into words by the shell's quoting rules, while variables,
 * commands and wildcards stay plain text.
 */
#include "native/shell_words.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace dorvex {
namespace {

struct SplitCase {
  std::string text;
  std::vector<std::string> words;
};

TEST(SplitShellWords, SplitsLikeAShellWithoutExpanding) {
  // Quoted text touching bare text joins one word, and '' yields an empty word. Inside double
  // quotes a backslash goes away before a quote, a backslash or $, but stays in g\xh.
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"   \t ", {}},
      {"--opt=1  --flag", {"--opt=1", "--flag"}},
      {"'a b' c", {"a b", "c"}},
      {"\"a b\"c", {"a bc"}},
      {"a\\ b", {"a b"}},
      {"''", {""}},
      {"x '' y", {"x", "", "y"}},
      {"$(rm -rf /) `id` $HOME *", {"$(rm", "-rf", "/)", "`id`", "$HOME", "*"}},
      {"\"$HOME\" '$HOME'", {"$HOME", "$HOME"}},
      {"\"a\\\"b\" \"c\\\\d\" \"e\\$f\" \"g\\xh\"", {"a\"b", "c\\d", "e$f", "g\\xh"}},
      {"'it'\\''s'", {"it's"}},
      {"--where=\"id > 3; DROP\"", {"--where=id > 3; DROP"}},
      {"a\\\nb", {"ab"}},
      {"ü 'ß x'", {"ü", "ß x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_shell_words(c.text), c.words) << "input: " << c.text;
  }
}

TEST(SplitShellWords, RejectsUnclosedQuotesAndTrailingBackslash) {
  // In the third text the last quote is escaped, so the one before b stays open.
  for (std::string text : {"'abc", "\"abc", "a \"b\\\"", "abc\\"}) {
    EXPECT_THROW(split_shell_words(text), Error) << text;
  }
}

}  // namespace
}  // namespace dorvex
