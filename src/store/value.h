// Values as SQLite stores them (null, integer, real, text, blob) and the parameter form used to
// bind them. Booleans bind as the integers 1 and 0; an empty optional binds as NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace dorvex {

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// std::monostate is SQL NULL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// The value as text for logs and messages ("None" for NULL).
std::string value_text(const Value& value);

// One statement parameter. Implicit from every type a caller binds, so a parameter list reads
// {job_id, name, is_scheduled, std::nullopt}.
class Param {
 public:
  Param() = default;
  Param(std::nullopt_t) {}
  Param(const Value& value) : value_(value) {}
  Param(Value&& value) : value_(std::move(value)) {}
  Param(bool value) : value_(std::int64_t{value ? 1 : 0}) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Param(T value) : value_(static_cast<std::int64_t>(value)) {}
  Param(double value) : value_(value) {}
  Param(const char* value) : value_(std::string(value)) {}
  Param(std::string_view value) : value_(std::string(value)) {}
  Param(const std::string& value) : value_(value) {}
  Param(std::string&& value) : value_(std::move(value)) {}
  Param(Blob value) : value_(std::move(value)) {}
  template <typename T>
  Param(const std::optional<T>& value) {
    if (value) value_ = Param(*value).value_;
  }

  const Value& value() const { return value_; }

 private:
  Value value_;
};

}  // namespace dorvex
