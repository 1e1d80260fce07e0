// Where a log call is written. A small stand-in for SourceLocation, which the clang used
// for fuzzing does not offer with this standard library; the compiler built-ins work in both.
#pragma once

#include <cstdint>

namespace dorvex {

class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation(file, line, function);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return static_cast<std::uint_least32_t>(line_); }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  constexpr SourceLocation(const char* file, int line, const char* function) : file_(file), line_(line), function_(function) {}
  const char* file_;
  int line_;
  const char* function_;
};

}  // namespace dorvex
