// The "en" message table, one entry per key. Each subsystem keeps its own section in
// app_output_en.cpp so that its texts stay together.
#pragma once

#include <span>
#include <string_view>

namespace dorvex {

struct MessageEntry {
  std::string_view key;
  std::string_view text;
};

std::span<const MessageEntry> app_output_en();

}  // namespace dorvex
