/*
 * Looks up message texts by key and fills in their placeholders. The table is built once, on first
 * use, and shared by both lookups; format_positional works on any pattern and does not touch it.
 */
#include "core/app_output.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <unordered_map>

#include "core/app_output_en.h"
#include "core/errors.h"

namespace dorvex {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

const Table& current_table() {
  // Only "en" has entries; an unknown locale falls back to it.
  static const Table table = [] {
    Table t;
    // The map holds views, not copies, so the texts must live as long as the table; for a repeated
    // key emplace keeps the first.
    for (const auto& entry : app_output_en()) t.emplace(entry.key, entry.text);
    return t;
  }();
  return table;
}

}  // namespace

std::string streamed_text(void (*write)(std::ostream& out, const void* value), const void* value) {
  std::ostringstream out;
  write(out, value);
  return out.str();
}

std::string_view app_output(std::string_view key) {
  const Table& table = current_table();
  auto it = table.find(key);
  if (it == table.end()) throw Error("No message text for key " + std::string(key));
  return it->second;
}

bool has_app_output(std::string_view key) { return current_table().count(key) != 0; }

std::string format_positional(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t next = 0;  // argument taken by a bare {}
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '{') {
      std::size_t close = pattern.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view inner = pattern.substr(i + 1, close - i - 1);
        // At most three digits, so std::stoi cannot overflow; longer numbers stay literal text.
        bool numeric = !inner.empty() && inner.size() <= 3 &&
                       std::all_of(inner.begin(), inner.end(), [](char d) { return d >= '0' && d <= '9'; });
        std::size_t index = 0;
        bool is_placeholder = false;
        if (inner.empty()) {
          // Bare and numbered placeholders count separately: "{0} {}" with the single argument "x"
          // gives "x x".
          index = next++;
          is_placeholder = true;
        } else if (numeric) {
          index = static_cast<std::size_t>(std::stoi(std::string(inner)));
          is_placeholder = true;
        }
        // With one argument, "{1}" fails this test; its "{" is copied and scanning resumes at "1".
        if (is_placeholder && index < args.size()) {
          // The argument goes straight to out and is not rescanned, so braces inside it survive.
          out.append(*(args.begin() + index));
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace dorvex
