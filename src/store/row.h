// One result row: column name -> value as stored (text stays text, nothing is converted back to
// a date). Columns keep the order of the select list; when a joined result holds two columns of
// the same name, the later one wins and keeps the earlier one's place.
//
// Typed getters return nothing for a missing column or NULL and throw Error (STORE_BAD_VALUE)
// when the stored value cannot be read as the asked type.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/value.h"

namespace dorvex {

class Row {
 public:
  using Column = std::pair<std::string, Value>;

  // Sets a column; an existing column of that name takes the new value in its place.
  void set(std::string_view column, Value value);

  bool contains(std::string_view column) const { return find(column) != nullptr; }
  // nullptr when the row has no such column.
  const Value* find(std::string_view column) const;
  // The value; throws Error when the row has no such column.
  const Value& at(std::string_view column) const;
  // True when the column is missing or NULL.
  bool is_null(std::string_view column) const;

  // Integer: an integer, a real without fraction, or a text holding a whole decimal number.
  std::optional<std::int64_t> integer(std::string_view column) const;
  // Real: an integer, a real, or a text holding a decimal number.
  std::optional<double> real(std::string_view column) const;
  // Text: a text or blob as it is, a number in its decimal form.
  std::optional<std::string> text(std::string_view column) const;
  // A stored boolean: true for a non-zero number (or a text holding one); false for NULL.
  bool flag(std::string_view column) const;

  const std::vector<Column>& columns() const { return columns_; }
  std::size_t size() const { return columns_.size(); }
  bool operator==(const Row&) const = default;

 private:
  std::vector<Column> columns_;
};

// {Column: value, ...}; columns that hold secrets (passwords, keys, tokens, job documents) print
// masked.
std::ostream& operator<<(std::ostream& out, const Row& row);
std::ostream& operator<<(std::ostream& out, const std::vector<Row>& rows);

}  // namespace dorvex
