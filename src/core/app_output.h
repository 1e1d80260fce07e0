// APP_OUTPUT: every console and error text of the agent, keyed by locale and an upper-case key,
// with positional placeholders {0}, {1} ... (a bare {} takes the next argument in turn).
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace dorvex {

// The text under key in the current locale's table; throws Error for an unknown key
// (a programming fault, never a user's).
std::string_view app_output(std::string_view key);

// True when the current locale's table holds key.
bool has_app_output(std::string_view key);

// Fills {0}, {1} ... and bare {} placeholders; a placeholder without an argument stays as written.
std::string format_positional(std::string_view pattern, std::initializer_list<std::string_view> args);

// The text that write puts into a string stream when handed value (the stream lives in
// app_output.cpp, which keeps <sstream> out of this widely included header).
std::string streamed_text(void (*write)(std::ostream& out, const void* value), const void* value);

template <typename T>
std::string to_text(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    return streamed_text([](std::ostream& out, const void* given) { out << *static_cast<const T*>(given); }, &value);
  }
}

// app_output(key) formatted with the given arguments.
template <typename... Args>
std::string app_output(std::string_view key, const Args&... args) {
  const std::string texts[] = {to_text(args)...};
  if constexpr (sizeof...(Args) == 1) {
    return format_positional(app_output(key), {texts[0]});
  } else if constexpr (sizeof...(Args) == 2) {
    return format_positional(app_output(key), {texts[0], texts[1]});
  } else if constexpr (sizeof...(Args) == 3) {
    return format_positional(app_output(key), {texts[0], texts[1], texts[2]});
  } else if constexpr (sizeof...(Args) == 4) {
    return format_positional(app_output(key), {texts[0], texts[1], texts[2], texts[3]});
  } else {
    static_assert(sizeof...(Args) <= 5, "extend app_output for more arguments");
    return format_positional(app_output(key), {texts[0], texts[1], texts[2], texts[3], texts[4]});
  }
}

}  // namespace dorvex
