/*
 * Writes a line of text to a stream and flushes it, with or without an ANSI colour sequence around
 * it.
 */
#include "util/console_output.h"

#include <ostream>
#include "core/console_color.h"

namespace dorvex {

namespace {

std::string_view color_code(ConsoleColor color) {
  switch (color) {
    case ConsoleColor::RED:
      return "0;31m";
    case ConsoleColor::WHITE:
      return "0m";
    case ConsoleColor::GREY:
      return "37m";
    default:
      return "92m";
  }
}

}  // namespace

void print_color_text(std::string_view text, ConsoleColor color, std::ostream& out) {
  // color_code omits the ESC and bracket, which are added here. The closing reset keeps the colour
  // out of later output.
  out << "\x1b[" << color_code(color) << text << "\x1b[0m\n" << std::flush;
}

void print(std::string_view text, std::ostream& out) { out << text << '\n' << std::flush; }

}  // namespace dorvex
