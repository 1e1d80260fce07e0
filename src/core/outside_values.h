// Named rules for reading one member of a JSON document that comes from outside the agent: the
// service's replies and messages, job settings records, the dynamic settings file. The service is
// loose about kinds (a number may come as text, a flag as "True" or 1), and each reader below
// states exactly what it takes, so two places that read the same member the same way share one
// rule and a place with a different need picks a differently named one.
//
// Every rule reads object[key]. A holder that is not a JSON object reads as if the member were
// absent. Each line says what the rule answers for absent, null and values of another kind.
// Rules never throw, except required_integer_value, which says so.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// True when the member is present and not null.
bool has_value(const nlohmann::json& object, std::string_view key);

// --- Texts ----------------------------------------------------------------------------------

// A JSON text as it is; absent, null and every other kind give nothing.
std::optional<std::string> text_value(const nlohmann::json& object, std::string_view key);
// A JSON text as it is, null as ""; absent and every other kind give nothing.
std::optional<std::string> nullable_text(const nlohmann::json& object, std::string_view key);
// A JSON text as it is, any other value as its JSON text; absent and null give nothing.
std::optional<std::string> optional_lenient_text(const nlohmann::json& object, std::string_view key);
// optional_lenient_text, with fallback for absent and null.
std::string lenient_text(const nlohmann::json& object, std::string_view key, std::string_view fallback = "");
// A JSON text as it is, numbers and booleans as their JSON text; absent, null, arrays and
// objects give fallback.
std::string scalar_text(const nlohmann::json& object, std::string_view key, std::string_view fallback = "");
// A JSON text as it is, a number as its JSON text; absent, null, booleans, arrays and objects
// give nothing.
std::optional<std::string> text_or_number(const nlohmann::json& object, std::string_view key);
// A JSON text as it is, a JSON integer in decimal; absent, null, reals, booleans, arrays and
// objects give nothing.
std::optional<std::string> text_or_integer(const nlohmann::json& object, std::string_view key);
// A document kept as text: a JSON text as it is, any other value as its JSON text with invalid
// UTF-8 replaced; absent and null give nothing.
std::optional<std::string> document_text(const nlohmann::json& object, std::string_view key);

// The whole value as JSON text with invalid UTF-8 replaced (for messages and logs; never throws).
std::string json_text(const nlohmann::json& value);

// --- Whole numbers --------------------------------------------------------------------------

// A JSON integer; absent, null, reals, texts and every other kind give nothing.
std::optional<std::int64_t> integer_value(const nlohmann::json& object, std::string_view key);
// integer_value, or Error MISSING_RUN_VALUE naming the key when it gives nothing.
std::int64_t required_integer_value(const nlohmann::json& object, std::string_view key);
// A JSON integer, a real's whole part; absent, null, texts and every other kind give fallback.
std::int64_t truncated_number(const nlohmann::json& object, std::string_view key, std::int64_t fallback = 0);
// A JSON integer, or a text that std::stoll reads to its end (leading blanks and a sign allowed,
// no trailing blanks); absent, null, reals and every other kind give nothing.
std::optional<std::int64_t> integer_or_numeric_text(const nlohmann::json& object, std::string_view key);
// integer_or_numeric_text, but a JSON integer beyond 64 signed bits gives nothing (ids in the
// service's replies, where a wrapped number would name another object).
std::optional<std::int64_t> fitting_integer_or_numeric_text(const nlohmann::json& object, std::string_view key);
// Any JSON number (a real's whole part), or a text as integer_or_numeric_text reads it; absent,
// null and every other kind give nothing.
std::optional<std::int64_t> number_or_numeric_text(const nlohmann::json& object, std::string_view key);
// A JSON integer, or a text of decimal digits with an optional '-' and nothing else; absent,
// null and every other kind give nothing.
std::optional<std::int64_t> integer_or_decimal_text(const nlohmann::json& object, std::string_view key);
// A JSON integer, or a text of 1 to 18 decimal digits (no sign) with surrounding blanks; absent,
// null and every other kind give nothing.
std::optional<std::int64_t> integer_or_digits_text(const nlohmann::json& object, std::string_view key);
// A JSON integer, or a text of decimal digits with an optional '+' or '-' and surrounding blanks;
// absent, null and every other value give nothing.
std::optional<std::int64_t> integer_or_signed_text(const nlohmann::json& object, std::string_view key);
// A JSON integer that fits 64 signed bits, a finite real of at most 1e15 in size (its whole part),
// or a text of digits with an optional sign and surrounding blanks; absent, null and every other
// kind give nothing.
std::optional<std::int64_t> loose_integer(const nlohmann::json& object, std::string_view key);

// A JSON integer, or the whole part of a finite real from 0 up to 9e18; absent, null, texts and
// every other kind give nothing.
std::optional<std::int64_t> integer_or_real_whole_part(const nlohmann::json& object, std::string_view key);
// A JSON integer, a real with no fraction, a boolean (1 or 0), or a text of digits with an
// optional '-' and surrounding blanks; absent, null and every other value give nothing.
std::optional<std::int64_t> integer_like(const nlohmann::json& object, std::string_view key);

// --- Flags ----------------------------------------------------------------------------------

// True only for JSON true; everything else, absent included, is false.
bool strict_true(const nlohmann::json& object, std::string_view key);
// True for JSON true and for a JSON integer other than 0; everything else is false.
bool true_or_nonzero_integer(const nlohmann::json& object, std::string_view key);
// JSON booleans, numbers (non-zero is true), texts ("true" or "1" in any case is true, any other
// text false); absent, null, arrays and objects give fallback.
bool boolean_ish(const nlohmann::json& object, std::string_view key, bool fallback = false);
// As boolean_ish, but a text is trimmed of blanks first; absent, null, arrays and objects give
// nothing.
std::optional<bool> trimmed_boolean_ish(const nlohmann::json& object, std::string_view key);
// JSON booleans and the texts "true"/"false" in any case; absent, null and every other value
// give nothing.
std::optional<bool> true_false_word(const nlohmann::json& object, std::string_view key);
// JSON booleans and numbers (non-zero is true); absent, null, texts, arrays and objects give
// nothing.
std::optional<bool> boolean_or_number(const nlohmann::json& object, std::string_view key);
// JSON booleans, JSON integers (non-zero is true), texts ("true" and "True" are true, any other
// text false); absent, null, reals, arrays and objects give nothing.
std::optional<bool> flag_or_true_word(const nlohmann::json& object, std::string_view key);
// True for JSON true and the texts "true" and "True"; everything else is false.
bool true_word(const nlohmann::json& object, std::string_view key);
// True for JSON false and the text "False"; everything else is false.
bool false_word(const nlohmann::json& object, std::string_view key);

}  // namespace dorvex
