/*
 * Turns loosely typed connection parameters into values that can be stored. Parameter names are
 * mapped to record fields, the given texts are laid over the stored record field by field, and
 * ports and yes/no words are read strictly. The functions keep no state and work only on their
 * arguments.
 */
#include "connections/connection_params.h"

#include <charconv>

#include "core/app_output.h"
#include "core/units_and_limits.h"
#include "core/errors.h"
#include "util/cipher.h"
#include "util/strings.h"

namespace dorvex {

std::optional<std::string> connection_param(const ConnectionParams& params, const std::string& name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

bool is_yes(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string word = to_lower_ascii(trim_white_space(*value));
  return word == "1" || word == "true" || word == "y" || word == "yes";
}

std::string connection_name(bool use_ssh, std::string_view ssh_host, std::string_view ssh_port, std::string_view host,
                            std::string_view port) {
  std::string name;
  if (use_ssh) name = "SSH://" + std::string(ssh_host) + ":" + std::string(ssh_port) + "/";
  return name + std::string(host) + ":" + std::string(port);
}

std::string record_field_name(std::string_view param_name) {
  std::string field;
  // Stays set across repeated dashes, so "ssh--host" also gives "SshHost"; characters other than a
  // to z are copied unchanged.
  bool word_start = true;
  for (char c : param_name) {
    if (c == '-') {
      word_start = true;
      continue;
    }
    field += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  return field;
}

MergedConnection parse_connection_params(const Row& stored, const ConnectionParams& params) {
  // The given values by the field they name (the last parameter naming a field wins).
  std::map<std::string, std::string, std::less<>> given;
  for (const auto& [name, value] : params) {
    if (value) given[record_field_name(name)] = *value;
  }
  // The console says 1/0 for the tunnel, the service true/false: the column keeps 1 or 0.
  if (auto it = given.find("UseSsh"); it != given.end()) it->second = is_yes(it->second) ? "1" : "0";

  MergedConnection merged;
  // Walking the fixed field list, not the parameters, drops names that match no field: "db-type"
  // becomes "DbType" and is ignored.
  for (std::string_view field : CONNECTION_FIELDS) {
    const Value* stored_value = stored.find(field);
    // A field missing from the stored row starts as a default Value, so the merged record still
    // holds every field.
    Value value = stored_value ? *stored_value : Value{};
    auto it = given.find(field);
    const bool fixed = field == "ServerType" || field == "ConnectionId";
    if (it != given.end() && !fixed && it->second != value_text(value)) {
      if (field == "Password" || field == "SshPassword") {
        value = Value(encrypt_string(std::string_view(it->second)).value_or(""));
      } else {
        // The new value is kept as text even for number fields such as Port, so the caller has to
        // check it, as update does with checked_port.
        value = Value(std::string(it->second));
      }
      merged.changed = true;
    }
    merged.record.set(field, std::move(value));
  }
  return merged;
}

std::int64_t checked_port(std::string_view port) {
  const std::string text = trim_white_space(port);
  long long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be used up, so "5432x" fails although its start is a number; "-5" and
  // "70000" parse but fall outside the range, and an overflowing number sets error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !is_valid_port(number)) {
    throw Error(app_output("WRONG_PORT", port, "[1, 65536]"));
  }
  return number;
}

}  // namespace dorvex
