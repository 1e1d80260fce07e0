/*
 * Pins the exact bytes that the two console printers write to a stream, by capturing them in a
 * string stream and comparing whole strings, escape codes and closing newline included.
 */
#include "core/console_color.h"
#include "util/console_output.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dorvex {
namespace {

TEST(ConsoleOutput, ColourCodesAndReset) {
  struct Case {
    ConsoleColor color;
    std::string expected;
  } cases[] = {
      {ConsoleColor::RED, "\x1b[0;31mFailed. \x1b[0m\n"},
      {ConsoleColor::WHITE, "\x1b[0mFailed. \x1b[0m\n"},
      {ConsoleColor::GREY, "\x1b[37mFailed. \x1b[0m\n"},
      {ConsoleColor::GREEN, "\x1b[92mFailed. \x1b[0m\n"},
      {ConsoleColor::NONE, "\x1b[92mFailed. \x1b[0m\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    print_color_text("Failed. ", c.color, out);
    EXPECT_EQ(out.str(), c.expected);
  }
  // Empty text still gives the colour code, the reset and the newline, and NONE shares code 92
  // with GREEN.
  std::ostringstream out;
  print_color_text("", ConsoleColor::NONE, out);
  EXPECT_EQ(out.str(), "\x1b[92m\x1b[0m\n");
}

TEST(ConsoleOutput, PlainPrint) {
  std::ostringstream out;
  print("Connection-Id: 3", out);
  print("", out);
  EXPECT_EQ(out.str(), "Connection-Id: 3\n\n");
}

}  // namespace
}  // namespace dorvex
