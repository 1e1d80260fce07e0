// Tokenising the parameters after the command word, case by case.
#include "console/param_tokenizer.h"

#include <gtest/gtest.h>

#include "console_fakes.h"
#include "core/errors.h"

namespace dorvex {
namespace {

using testing::FakePrompt;

// Each case gives the tokens, the expected parameters and the answers typed at the prompt. A long
// option is split at its first "=", so "--password=a=b" gives "a=b", and loses only two leading
// dashes. A repeated option keeps its last value. "-h" takes the next token even if it starts with
// a dash, whereas "-p" followed by such a token prompts.
TEST(ParamTokenizerTest, Cases) {
  struct Case {
    std::vector<std::string> tokens;
    TypedParams expected;
    std::vector<std::string> answers = {};
  };
  const Case cases[] = {
      {{}, {}},
      {{"--password=a=b"}, {{"password", "a=b"}}},
      {{"--host="}, {{"host", ""}}},
      {{"----text-only=yes"}, {{"--text-only", "yes"}}},
      {{"-P", "5432", "--port=1"}, {{"P", "5432"}, {"port", "1"}}},
      {{"-h", "a", "--port=1", "-h", "b"}, {{"h", "b"}, {"port", "1"}}},
      {{"-h", "-p"}, {{"h", "-p"}}},
      {{"-h", ""}, {{"h", ""}}},
      {{"-p"}, {{"p", "typed"}}, {"typed"}},
      {{"-p", "-h", "db2"}, {{"p", "typed"}, {"h", "db2"}}, {"typed"}},
      {{"-p", "--host=x"}, {{"p", "typed"}, {"host", "x"}}, {"typed"}},
      {{"-p", "given"}, {{"p", "given"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tokens));
    FakePrompt prompt(c.answers);
    EXPECT_EQ(tokenize_console_params(c.tokens, prompt), c.expected);
    // As many prompts as scripted answers: a case without answers must not prompt at all.
    EXPECT_EQ(prompt.prompts.size(), c.answers.size());
    for (const auto& shown : prompt.prompts) EXPECT_EQ(shown, "Password: ");
  }
}

// The account's secret key is asked for the same way, so it need not show in the process list.
TEST(ParamTokenizerTest, SecretKeyIsAskedForWhenLeftOut) {
  FakePrompt prompt({"typed-key"});
  const std::vector<std::string> tokens{"-k", "-n", "web 1"};
  EXPECT_EQ(tokenize_console_params(tokens, prompt), (TypedParams{{"k", "typed-key"}, {"n", "web 1"}}));
  EXPECT_EQ(prompt.prompts, std::vector<std::string>{"Secret key: "});

  FakePrompt silent;
  // With a value after -k the prompt must stay unused, so this one is given no answers.
  const std::vector<std::string> given{"-n", "web", "-k", "given-key"};
  EXPECT_EQ(tokenize_console_params(given, silent), (TypedParams{{"n", "web"}, {"k", "given-key"}}));
  EXPECT_TRUE(silent.prompts.empty());
}

TEST(ParamTokenizerTest, InvalidSyntax) {
  // Each message names the token where reading stopped. In "-h a b" the "a" is taken as the value
  // and "b" is left over. "--host" fails for want of "=", although "--host=" is a valid empty
  // value.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"x"}, "invalid syntax: x"},
      {{"-"}, "invalid syntax: -"},
      {{""}, "invalid syntax: "},
      {{"host=x"}, "invalid syntax: host=x"},
      {{"--host"}, "invalid syntax: --host"},
      {{"-h"}, "invalid syntax: -h"},
      {{"-sshup"}, "invalid syntax: -sshup"},  // only "p" and "k" are ever prompted for
      {{"-h", "a", "b"}, "invalid syntax: b"},
      {{"--port=1", "-P"}, "invalid syntax: -P"},
  };
  for (const auto& [tokens, message] : cases) {
    SCOPED_TRACE(message);
    FakePrompt prompt;
    try {
      tokenize_console_params(tokens, prompt);
      ADD_FAILURE() << "no error";
    } catch (const ConsoleCommandError&) {
      ADD_FAILURE() << "syntax errors leave the exit code alone";
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace dorvex
