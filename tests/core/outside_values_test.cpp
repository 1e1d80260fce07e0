#include "core/outside_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace dorvex {
namespace {

using nlohmann::json;

// Every answer as one short word, so a rule's answers over all inputs fit on one line:
// "-" nothing, "!" an Error, 'text' a text, T/F a flag, digits a number.
std::string shown(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "-"; }
std::string shown(const std::string& text) { return "'" + text + "'"; }
std::string shown(bool flag) { return flag ? "T" : "F"; }
std::string shown(const std::optional<bool>& flag) { return flag ? shown(*flag) : "-"; }
std::string shown(std::int64_t number) { return std::to_string(number); }
std::string shown(const std::optional<std::int64_t>& number) { return number ? shown(*number) : "-"; }

using Rule = std::function<std::string(const json& holder)>;

template <typename Read>
Rule rule(Read read) {
  return [read](const json& holder) {
    try {
      return shown(read(holder, "k"));
    } catch (const Error&) {
      return std::string("!");
    }
  };
}

// One holder per input: {} for an absent member, else {"k": value}.
std::vector<json> holders(const std::vector<std::optional<json>>& values) {
  std::vector<json> result;
  for (const auto& value : values) result.push_back(value ? json{{"k", *value}} : json::object());
  return result;
}

void expect_answers(const std::vector<json>& inputs, const std::string& name, const Rule& read,
                    const std::vector<std::string>& expected) {
  ASSERT_EQ(inputs.size(), expected.size()) << name;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(read(inputs[i]), expected[i]) << name << " of " << inputs[i].dump();
  }
}

// absent, null, true, false, 0, 1, 2.5, "", "true", "True", "1", "0", " 12 ", "x", [], {}
const std::vector<json> kInputs = holders({std::nullopt, json(nullptr), true, false, 0, 1, 2.5, "", "true", "True", "1",
                                           "0", " 12 ", "x", json::array(), json::object()});

TEST(OutsideValuesTest, EveryRuleOverTheSameInputs) {
  const std::string fb = "fb";
  struct Row {
    std::string name;
    Rule read;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"has_value", rule(has_value), {"F", "F", "T", "T", "T", "T", "T", "T", "T", "T", "T", "T", "T", "T", "T", "T"}},
      {"text_value", rule(text_value),
       {"-", "-", "-", "-", "-", "-", "-", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '", "'x'", "-", "-"}},
      {"nullable_text", rule(nullable_text),
       {"-", "''", "-", "-", "-", "-", "-", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '", "'x'", "-", "-"}},
      {"optional_lenient_text", rule(optional_lenient_text),
       {"-", "-", "'true'", "'false'", "'0'", "'1'", "'2.5'", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '", "'x'",
        "'[]'", "'{}'"}},
      {"lenient_text", rule([&](const json& o, std::string_view k) { return lenient_text(o, k, fb); }),
       {"'fb'", "'fb'", "'true'", "'false'", "'0'", "'1'", "'2.5'", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '",
        "'x'", "'[]'", "'{}'"}},
      {"scalar_text", rule([&](const json& o, std::string_view k) { return scalar_text(o, k, fb); }),
       {"'fb'", "'fb'", "'true'", "'false'", "'0'", "'1'", "'2.5'", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '",
        "'x'", "'fb'", "'fb'"}},
      {"text_or_number", rule(text_or_number),
       {"-", "-", "-", "-", "'0'", "'1'", "'2.5'", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '", "'x'", "-", "-"}},
      {"text_or_integer", rule(text_or_integer),
       {"-", "-", "-", "-", "'0'", "'1'", "-", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '", "'x'", "-", "-"}},
      {"document_text", rule(document_text),
       {"-", "-", "'true'", "'false'", "'0'", "'1'", "'2.5'", "''", "'true'", "'True'", "'1'", "'0'", "' 12 '", "'x'",
        "'[]'", "'{}'"}},
      {"integer_value", rule(integer_value),
       {"-", "-", "-", "-", "0", "1", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"required_integer_value", rule(required_integer_value),
       {"!", "!", "!", "!", "0", "1", "!", "!", "!", "!", "!", "!", "!", "!", "!", "!"}},
      {"truncated_number", rule([](const json& o, std::string_view k) { return truncated_number(o, k, 7); }),
       {"7", "7", "7", "7", "0", "1", "2", "7", "7", "7", "7", "7", "7", "7", "7", "7"}},
      {"integer_or_numeric_text", rule(integer_or_numeric_text),
       {"-", "-", "-", "-", "0", "1", "-", "-", "-", "-", "1", "0", "-", "-", "-", "-"}},
      {"fitting_integer_or_numeric_text", rule(fitting_integer_or_numeric_text),
       {"-", "-", "-", "-", "0", "1", "-", "-", "-", "-", "1", "0", "-", "-", "-", "-"}},
      {"number_or_numeric_text", rule(number_or_numeric_text),
       {"-", "-", "-", "-", "0", "1", "2", "-", "-", "-", "1", "0", "-", "-", "-", "-"}},
      {"integer_or_decimal_text", rule(integer_or_decimal_text),
       {"-", "-", "-", "-", "0", "1", "-", "-", "-", "-", "1", "0", "-", "-", "-", "-"}},
      {"integer_or_digits_text", rule(integer_or_digits_text),
       {"-", "-", "-", "-", "0", "1", "-", "-", "-", "-", "1", "0", "12", "-", "-", "-"}},
      {"integer_or_signed_text", rule(integer_or_signed_text),
       {"-", "-", "-", "-", "0", "1", "-", "-", "-", "-", "1", "0", "12", "-", "-", "-"}},
      {"loose_integer", rule(loose_integer),
       {"-", "-", "-", "-", "0", "1", "2", "-", "-", "-", "1", "0", "12", "-", "-", "-"}},
      {"integer_or_real_whole_part", rule(integer_or_real_whole_part),
       {"-", "-", "-", "-", "0", "1", "2", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"integer_like", rule(integer_like),
       {"-", "-", "1", "0", "0", "1", "-", "-", "-", "-", "1", "0", "12", "-", "-", "-"}},
      {"strict_true", rule(strict_true),
       {"F", "F", "T", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F"}},
      {"true_or_nonzero_integer", rule(true_or_nonzero_integer),
       {"F", "F", "T", "F", "F", "T", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F"}},
      {"boolean_ish", rule([](const json& o, std::string_view k) { return boolean_ish(o, k, true); }),
       {"T", "T", "T", "F", "F", "T", "T", "F", "T", "T", "T", "F", "F", "F", "T", "T"}},
      {"trimmed_boolean_ish", rule(trimmed_boolean_ish),
       {"-", "-", "T", "F", "F", "T", "T", "F", "T", "T", "T", "F", "F", "F", "-", "-"}},
      {"true_false_word", rule(true_false_word),
       {"-", "-", "T", "F", "-", "-", "-", "-", "T", "T", "-", "-", "-", "-", "-", "-"}},
      {"boolean_or_number", rule(boolean_or_number),
       {"-", "-", "T", "F", "F", "T", "T", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"flag_or_true_word", rule(flag_or_true_word),
       {"-", "-", "T", "F", "F", "T", "-", "F", "T", "T", "F", "F", "F", "F", "-", "-"}},
      {"true_word", rule(true_word), {"F", "F", "T", "F", "F", "F", "F", "F", "T", "T", "F", "F", "F", "F", "F", "F"}},
      {"false_word", rule(false_word), {"F", "F", "F", "T", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F", "F"}},
  };
  for (const Row& row : rows) expect_answers(kInputs, row.name, row.read, row.expected);
}

// The inputs on which rules of the same family part ways.
TEST(OutsideValuesTest, NeighbouringRulesDifferWhereTheirCallersNeedIt) {
  // " 12", "+5", "-5", "\t7\n", 1e15, 1e300, the largest unsigned 64-bit number
  const std::vector<json> numbers =
      holders({" 12", "+5", "-5", "\t7\n", 1e15, 1e300, json(std::numeric_limits<std::uint64_t>::max())});
  expect_answers(numbers, "integer_or_numeric_text", rule(integer_or_numeric_text),
                 {"12", "5", "-5", "-", "-", "-", "-1"});
  expect_answers(numbers, "fitting_integer_or_numeric_text", rule(fitting_integer_or_numeric_text),
                 {"12", "5", "-5", "-", "-", "-", "-"});
  expect_answers(numbers, "integer_or_decimal_text", rule(integer_or_decimal_text), {"-", "-", "-5", "-", "-", "-", "-1"});
  expect_answers(numbers, "loose_integer", rule(loose_integer), {"12", "5", "-5", "7", "1000000000000000", "-", "-"});
  expect_answers(numbers, "integer_or_digits_text", rule(integer_or_digits_text), {"12", "-", "-", "7", "-", "-", "-1"});
  expect_answers(numbers, "integer_or_signed_text", rule(integer_or_signed_text), {"12", "5", "-5", "7", "-", "-", "-1"});
  expect_answers(holders({"+-5", "- 5", "12x"}), "integer_or_signed_text", rule(integer_or_signed_text), {"-", "-", "-"});
  expect_answers(holders({"123456789012345678", "1234567890123456789"}), "integer_or_digits_text",
                 rule(integer_or_digits_text), {"123456789012345678", "-"});
  // -2.5, 3.0, 1e15, -5, "+5", "\t7\n"
  const std::vector<json> wholes = holders({-2.5, 3.0, 1e15, -5, "+5", "\t7\n"});
  expect_answers(wholes, "integer_or_real_whole_part", rule(integer_or_real_whole_part),
                 {"-", "3", "1000000000000000", "-5", "-", "-"});
  expect_answers(wholes, "integer_like", rule(integer_like), {"-", "3", "1000000000000000", "-5", "-", "7"});

  // " true ", " 1", "TRUE", "false", "False"
  const std::vector<json> words = holders({" true ", " 1", "TRUE", "false", "False"});
  expect_answers(words, "boolean_ish", rule([](const json& o, std::string_view k) { return boolean_ish(o, k); }),
                 {"F", "F", "T", "F", "F"});
  expect_answers(words, "trimmed_boolean_ish", rule(trimmed_boolean_ish), {"T", "T", "T", "F", "F"});
  expect_answers(words, "true_false_word", rule(true_false_word), {"-", "-", "T", "F", "F"});
  expect_answers(words, "flag_or_true_word", rule(flag_or_true_word), {"F", "F", "F", "F", "F"});
  expect_answers(words, "true_word", rule(true_word), {"F", "F", "F", "F", "F"});
  expect_answers(words, "false_word", rule(false_word), {"F", "F", "F", "F", "T"});
}

TEST(OutsideValuesTest, AHolderThatIsNotAnObjectReadsAsAbsent) {
  for (const json& holder : {json(nullptr), json::array({1}), json("k"), json(3)}) {
    EXPECT_FALSE(has_value(holder, "k"));
    EXPECT_EQ(lenient_text(holder, "k", "fb"), "fb");
    EXPECT_EQ(scalar_text(holder, "k", "fb"), "fb");
    EXPECT_EQ(truncated_number(holder, "k", 7), 7);
    EXPECT_TRUE(boolean_ish(holder, "k", true));
    EXPECT_FALSE(strict_true(holder, "k"));
    EXPECT_EQ(nullable_text(holder, "k"), std::nullopt);
  }
}

TEST(OutsideValuesTest, MissingRequiredNumberNamesTheKeyAndPrintingNeverThrows) {
  try {
    required_integer_value(json{{"JobId", "7"}}, "JobId");
    FAIL() << "a text is not an integer for this rule";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("\"JobId\""), std::string::npos) << error.what();
  }
  // Invalid UTF-8 inside a document is replaced, not raised.
  const json bad = json{{"k", json::array({std::string("a\xff")})}};
  EXPECT_EQ(document_text(bad, "k"), "[\"a\xEF\xBF\xBD\"]");
  EXPECT_EQ(json_text(json::array({std::string("a\xff")})), "[\"a\xEF\xBF\xBD\"]");
}

}  // namespace
}  // namespace dorvex
