// Console text: one line per call, coloured with ANSI escape codes. Errors are red, hints grey or
// white, everything else bright green. Writes go to the given stream (the terminal by default)
// and are flushed at once, so lines from forked processes never interleave half-written.
#pragma once

#include <iostream>
#include <string_view>

#include "core/console_color.h"

namespace dorvex {

// ESC "[" + colour code + text + ESC "[0m" + line break. Codes: "0;31m" RED, "0m" WHITE,
// "37m" GREY, "92m" (bright green) for every other colour.
void print_color_text(std::string_view text, ConsoleColor color = ConsoleColor::NONE, std::ostream& out = std::cout);

// The text and a line break, without colour.
void print(std::string_view text, std::ostream& out = std::cout);

}  // namespace dorvex
