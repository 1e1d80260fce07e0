// The colours console output is printed in.
#pragma once

namespace dorvex {

enum class ConsoleColor { RED, GREEN, WHITE, GREY, NONE };

}  // namespace dorvex
