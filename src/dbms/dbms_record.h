// The flat settings record a DBMS adapter is built from (a job's settings, a stored connection, a
// restore's connection settings), with typed reads that apply the record's defaults. The record is
// shared, read-only, between the facade and the adapters it builds.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

class DbmsRecord {
 public:
  DbmsRecord();
  explicit DbmsRecord(const nlohmann::json& record);  // an object; anything else is an Error

  // Reads by the rules of core/outside_values.h, named after each.
  bool has(std::string_view key) const;                                           // has_value
  std::string text(std::string_view key, std::string_view fallback = "") const;  // lenient_text
  bool flag(std::string_view key, bool fallback) const;     // trimmed_boolean_ish, else fallback
  std::optional<bool> optional_flag(std::string_view key) const;  // trimmed_boolean_ish
  std::optional<long long> number(std::string_view key) const;    // number_or_numeric_text

  // The decrypted Password (empty stays empty). A value in the stored (JSON) form must decrypt;
  // any other text is a plain password (the record of a connection being tested before it is saved).
  std::string password() const;
  // The same rule for any secret key (SshPassword, ...).
  std::string secret(std::string_view key) const;
  // One path of the record's UtilsPath (a JSON object text); fallback when absent or blank.
  std::string utility_path(std::string_view key, std::string_view fallback) const;

  const nlohmann::json& json() const;
  DbmsRecord with(std::string_view key, const nlohmann::json& value) const;  // a changed copy

 private:
  std::shared_ptr<const nlohmann::json> record_;
};

}  // namespace dorvex
