/*
 * Keeps a query's row as an ordered list of column names and values, and converts each value to
 * the type the caller asks for. The typed getters look the column up through find and treat a
 * missing column like NULL; at is the strict way in and throws instead. Text that should be a
 * number goes through the parse helpers, and what cannot be converted ends in bad_value, which
 * throws. The stream operators print rows with the credential columns masked.
 */
#include "store/row.h"

#include <array>
#include <charconv>
#include <cmath>
#include <sstream>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"

namespace dorvex {

namespace {

// Columns whose values are credentials, or documents that may carry one (a job's settings hold
// its archive password); rows print them masked.
constexpr std::array<std::string_view, 7> kSecretColumns{"Password",    "SshPassword",     "AgentKey", "AccessInfo",
                                                         "AccessToken", "AccessTokenInfo", "JobInfo"};

// The match is exact, including case. A query that renames one of these columns with AS loses the
// mask, and a new credential column has to be added to the list.
bool is_secret_column(std::string_view column) {
  for (auto name : kSecretColumns) {
    if (name == column) return true;
  }
  return false;
}

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: " 42 " gives 42, while "42a", blank text and numbers beyond 64
  // bits give nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> parse_real(std::string_view text) {
  text = trimmed(text);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Being noreturn lets integer() and real() end with this call instead of a return.
[[noreturn]] void bad_value(std::string_view column, std::string_view wanted, const Value& value) {
  throw Error(app_output("STORE_BAD_VALUE", column, wanted, value_text(value)));
}

}  // namespace

std::string value_text(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      std::ostringstream out;
      // 17 significant digits let any double be read back unchanged, at the price of 0.1 printing
      // as 0.10000000000000001.
      out.precision(17);
      out << v;
      return out.str();
    }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const Blob& v) const { return v.bytes; }
  };
  return std::visit(Visitor{}, value);
}

// Setting a name again replaces the value in place, so names stay unique and the column keeps its
// first position.
void Row::set(std::string_view column, Value value) {
  for (auto& [name, stored] : columns_) {
    if (name == column) {
      stored = std::move(value);
      return;
    }
  }
  columns_.emplace_back(std::string(column), std::move(value));
}

// The pointer leads into the row's own storage and may dangle after a set that adds a column.
const Value* Row::find(std::string_view column) const {
  for (const auto& [name, value] : columns_) {
    if (name == column) return &value;
  }
  return nullptr;
}

const Value& Row::at(std::string_view column) const {
  const Value* value = find(column);
  if (!value) throw Error(app_output("STORE_NO_COLUMN", column));
  return *value;
}

// A misspelt column name also yields true; use at where the column must exist.
bool Row::is_null(std::string_view column) const {
  const Value* value = find(column);
  return !value || std::holds_alternative<std::monostate>(*value);
}

std::optional<std::int64_t> Row::integer(std::string_view column) const {
  const Value* value = find(column);
  if (!value || std::holds_alternative<std::monostate>(*value)) return std::nullopt;
  if (auto v = std::get_if<std::int64_t>(value)) return *v;
  if (auto v = std::get_if<double>(value)) {
    // Accepts whole numbers only: 3.0 gives 3, 3.5 falls through to the error. The bound stays
    // just under the 64-bit limit of about 9.22e18, since casting a larger double is undefined;
    // NaN and infinities fail the tests too.
    if (std::trunc(*v) == *v && std::fabs(*v) < 9.2e18) return static_cast<std::int64_t>(*v);
  }
  if (auto v = std::get_if<std::string>(value)) {
    if (auto parsed = parse_integer(*v)) return parsed;
  }
  bad_value(column, "integer", *value);
}

std::optional<double> Row::real(std::string_view column) const {
  const Value* value = find(column);
  if (!value || std::holds_alternative<std::monostate>(*value)) return std::nullopt;
  // Integers above 2^53 may be rounded here, as a double cannot hold them all.
  if (auto v = std::get_if<std::int64_t>(value)) return static_cast<double>(*v);
  if (auto v = std::get_if<double>(value)) return *v;
  if (auto v = std::get_if<std::string>(value)) {
    if (auto parsed = parse_real(*v)) return parsed;
  }
  bad_value(column, "real", *value);
}

// Any stored type converts, so this never throws for a wrong type. An empty string comes back as
// an empty string, not as nullopt.
std::optional<std::string> Row::text(std::string_view column) const {
  const Value* value = find(column);
  if (!value || std::holds_alternative<std::monostate>(*value)) return std::nullopt;
  return value_text(*value);
}

bool Row::flag(std::string_view column) const {
  const Value* value = find(column);
  if (!value || std::holds_alternative<std::monostate>(*value)) return false;
  if (auto v = std::get_if<std::string>(value)) {
    // Text counts by its numeric value: "0" and "0.0" are false, "1" is true, and a word such as
    // "true" is an error.
    if (auto parsed = parse_real(*v)) return *parsed != 0;
    bad_value(column, "boolean", *value);
  }
  auto number = real(column);
  return number && *number != 0;
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
  out << "{";
  bool first = true;
  for (const auto& [name, value] : row.columns()) {
    out << (first ? "" : ", ") << name << ": ";
    first = false;
    // A NULL credential is printed as None, so a log still shows that none is stored.
    if (is_secret_column(name) && !std::holds_alternative<std::monostate>(value)) {
      out << LOG_MASK;
    } else if (std::holds_alternative<std::string>(value)) {
      out << "'" << std::get<std::string>(value) << "'";
    } else {
      out << value_text(value);
    }
  }
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const std::vector<Row>& rows) {
  out << "[";
  // Uses the operator for single rows, so the masking applies to lists as well.
  for (std::size_t i = 0; i < rows.size(); ++i) out << (i ? ", " : "") << rows[i];
  return out << "]";
}

}  // namespace dorvex
