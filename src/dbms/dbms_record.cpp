#include "dbms/dbms_record.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/outside_values.h"
#include "util/cipher.h"
#include "util/strings.h"

namespace dorvex {

DbmsRecord::DbmsRecord() : record_(std::make_shared<const nlohmann::json>(nlohmann::json::object())) {}

DbmsRecord::DbmsRecord(const nlohmann::json& record) : record_(std::make_shared<const nlohmann::json>(record)) {
  if (!record_->is_object()) throw Error("DBMS settings must be an object");
}

bool DbmsRecord::has(std::string_view key) const { return has_value(*record_, key); }

std::string DbmsRecord::text(std::string_view key, std::string_view fallback) const {
  return lenient_text(*record_, key, fallback);
}

std::optional<bool> DbmsRecord::optional_flag(std::string_view key) const { return trimmed_boolean_ish(*record_, key); }

bool DbmsRecord::flag(std::string_view key, bool fallback) const { return optional_flag(key).value_or(fallback); }

std::optional<long long> DbmsRecord::number(std::string_view key) const { return number_or_numeric_text(*record_, key); }

std::string DbmsRecord::password() const { return secret("Password"); }

std::string DbmsRecord::utility_path(std::string_view key, std::string_view fallback) const {
  std::string paths_text = text("UtilsPath");
  if (!paths_text.empty()) {
    nlohmann::json paths = nlohmann::json::parse(paths_text, nullptr, false);
    if (paths.is_object()) {
      auto it = paths.find(std::string(key));
      if (it != paths.end() && it->is_string() && !trim_white_space(it->get<std::string>()).empty())
        return trim_white_space(it->get<std::string>());
    }
  }
  return std::string(fallback);
}

std::string DbmsRecord::secret(std::string_view key) const {
  std::string stored = text(key);
  if (stored.empty()) return stored;
  // Only a text in the stored form must decrypt; a failure there is real and is raised.
  if (trim_white_space(stored).rfind("{", 0) == 0) return decrypt_string(stored).value_or("");
  return stored;
}

const nlohmann::json& DbmsRecord::json() const { return *record_; }

DbmsRecord DbmsRecord::with(std::string_view key, const nlohmann::json& value) const {
  nlohmann::json copy = *record_;
  copy[std::string(key)] = value;
  return DbmsRecord(copy);
}

}  // namespace dorvex
