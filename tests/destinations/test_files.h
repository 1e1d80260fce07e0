// Local files for destination round trips: whole-file reads and writes, and payloads whose bytes
// differ from block to block, so a dropped, repeated or reordered block shows.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace dorvex::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string payload(std::size_t bytes) {
  std::string text(bytes, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : text) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return text;
}

}  // namespace dorvex::testing
