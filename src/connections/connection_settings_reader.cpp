/*
 * Turns a settings message from the service into the flat parameter map used for a connection. The
 * message is checked from the outside in: JSON object, server number, settings text, XML root,
 * host. The first check that fails throws, so a map is returned only when complete. The server
 * number does double duty, giving both the kind's name and the attribute names to look up in the
 * XML. Decrypting a stored password is a separate step that the map building does not call.
 */
#include "connections/connection_settings_reader.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/app_output.h"
#include "core/server_kinds.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "util/catalog_lookup.h"
#include "util/cipher.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

struct AttributeNames {
  const char* port;
  const char* host;
  const char* user;
};

// Chosen by the service's number, not by the kind's name. Several kinds share the default row,
// whose user attribute is Login rather than UserName.
AttributeNames attribute_names(int server_type) {
  switch (server_type) {
    case 4: return {"MySqlPort", "SqlServerHost", "UserName"};
    case 1: return {"MsSqlPort", "Server", "UserName"};
    case 9: return {"Port", "Host", "User"};
    case 2: return {"Port", "Server", "UserName"};
    default: return {"Port", "Server", "Login"};
  }
}

// The service's number for the kind: a whole number or a numeric text, within int.
int server_type_code(const json& data) {
  const std::optional<std::int64_t> code = integer_or_numeric_text(data, "ServerType");
  // The range is checked before the cast because narrowing could turn a bad number into a valid
  // one: 4294967300 would typically wrap to 4 and be read as MySQL.
  if (code && *code >= std::numeric_limits<int>::min() && *code <= std::numeric_limits<int>::max())
    return static_cast<int>(*code);
  // A missing ServerType is shown as a JSON null in the error, since at() would throw its own
  // exception for an absent key.
  const json& value = data.contains("ServerType") ? data.at("ServerType") : json();
  throw Error(app_output("CONNECTION_SETTINGS_BAD_DATA", "ServerType " + json_text(value)));
}

// Keeps an absent attribute (nullopt) apart from one that is present but empty. The value is
// copied, so it outlives the XML document.
std::optional<std::string> attribute(const pugi::xml_node& root, const char* name) {
  pugi::xml_attribute found = root.attribute(name);
  if (!found) return std::nullopt;
  return std::string(found.value());
}

}  // namespace

ConnectionParams get_dbms_connection_settings(const json& data) {
  if (!data.is_object()) throw Error(app_output("CONNECTION_SETTINGS_BAD_DATA", "not a JSON object"));
  const int code = server_type_code(data);
  // Looked up before the XML is parsed, so a wrong number is reported ahead of any fault in the
  // settings text.
  const std::string_view kind = get_dbms_name_by_server_type(code);
  const json& settings = data.contains("Settings") ? data.at("Settings") : json();
  if (!settings.is_string()) throw Error(app_output("CONNECTION_SETTINGS_BAD_DATA", "Settings is not a text"));

  // UTF-8, or UTF-16 when the text carries a byte-order mark.
  const std::string& text = settings.get_ref<const std::string&>();
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  // Tested before the general failure below, because this status also counts as a failed parse and
  // would otherwise be reported as text that is not XML.
  if (parsed.status == pugi::status_no_document_element) {
    throw Error(std::string(app_output("CONNECTION_SETTINGS_NO_ROOT")));
  }
  if (!parsed) throw Error(app_output("CONNECTION_SETTINGS_NOT_XML", utf8_prefix(text, 30)));
  const pugi::xml_node root = document.document_element();
  if (!root) throw Error(std::string(app_output("CONNECTION_SETTINGS_NO_ROOT")));

  const AttributeNames names = attribute_names(code);
  std::optional<std::string> host = attribute(root, names.host);
  // Trimming serves only this test. A host of blanks is refused, while " db1 " is stored with its
  // blanks.
  if (!host || trim_white_space(*host).empty()) throw Error(app_output("CONNECTION_SETTINGS_NO_HOST", names.host));

  ConnectionParams params;
  params["db-type"] = std::string(kind);
  params["connection-type"] = std::string(TCP_IP_CONNECTION);
  params["connection-name"] = "";
  params["host"] = host;
  // Port, the ssh host and ports, timeout and database stay without a value when absent; user,
  // passwords and the bin folder become empty text instead.
  params["port"] = attribute(root, names.port);
  params["user"] = attribute(root, names.user).value_or("");
  params["password"] = attribute(root, "Password").value_or("");
  params["use-ssh"] = is_text_true(attribute(root, "UseSsh")) ? "True" : "False";
  params["ssh-host"] = attribute(root, "SshHostname");
  params["ssh-port"] = attribute(root, "SshPort");
  params["ssh-local-mapped-port"] = attribute(root, "SshMappedPort");
  params["ssh-user"] = attribute(root, "SshUserName").value_or("");
  params["ssh-password"] = attribute(root, "SshPassword").value_or("");
  params["timeout"] = attribute(root, "Timeout");
  // This flag and the job credential id come from the outer JSON message, not from the XML
  // attributes.
  params["test_before_save"] = is_text_true(optional_lenient_text(data, "TestBeforeSave")) ? "True" : "False";
  params["path_to_bin_folder"] = attribute(root, "PathToBinFolder").value_or("");
  params["should_print_result"] = "False";
  params["job_credential_id"] = optional_lenient_text(data, "JobCredentialsId");
  params["database"] = attribute(root, "AuthDatabaseName");
  return params;
}

std::string plain_password(std::string_view value) {
  // Parsing without exceptions yields a discarded value for ordinary text, which is no object. A
  // password such as 12345 is valid JSON but a number, so it too is returned unchanged.
  const json parsed = json::parse(value, nullptr, false);
  const bool stored_form = parsed.is_object() && parsed.contains("nonce") && parsed.contains("ciphertext");
  if (!stored_form) return std::string(value);
  return decrypt_string(value).value_or("");
}

}  // namespace dorvex
