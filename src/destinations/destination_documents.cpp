#include "destinations/destination_documents.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/outside_values.h"
#include "log/log.h"
#include "util/base64.h"
#include "util/cipher.h"
#include "util/strings.h"
#include "util/xml.h"

namespace dorvex {

namespace {

// A parsed document and its root element.
class XmlDocument {
 public:
  explicit XmlDocument(std::string_view text) {
    // The service's declaration names UTF-16 while the text itself is UTF-8: read the bytes as
    // UTF-8 whatever the declaration says (a byte-order mark still selects UTF-16).
    bool has_bom = text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
    bool parsed = has_bom ? load_xml(document_, text)
                          : static_cast<bool>(document_.load_buffer(text.data(), text.size(), pugi::parse_default,
                                                                    pugi::encoding_utf8));
    if (!parsed || !document_.document_element()) {
      throw Error(app_output("DESTINATION_DOCUMENT_NOT_XML", utf8_prefix(text, 30)));
    }
  }
  pugi::xml_node root() const { return document_.document_element(); }

 private:
  pugi::xml_document document_;
};

std::optional<std::string> attribute(const pugi::xml_node& node, std::string_view name) {
  for (auto attr : node.attributes()) {
    if (name == attr.name()) return std::string(attr.value());
  }
  return std::nullopt;
}

std::string required(const pugi::xml_node& node, std::string_view name) {
  auto value = attribute(node, name);
  if (!value) throw Error(app_output("DESTINATION_MISSING_ATTRIBUTE", name));
  return *value;
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view tag) {
  for (auto element : node.children()) {
    if (element.type() == pugi::node_element && tag == element.name()) return element;
  }
  return {};
}

std::int64_t whole_number(std::string_view name, std::string_view text) {
  std::string trimmed = trim_white_space(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size()) {
    throw Error(app_output("DESTINATION_BAD_NUMBER", name, utf8_prefix(text, 30)));
  }
  return value;
}

std::int64_t number_or_zero(const pugi::xml_node& node, std::string_view name) {
  auto value = attribute(node, name);
  return value ? whole_number(name, *value) : 0;
}

// --- Job destination document: one reader per item ---------------------------------------------

std::string get_destination_path(const pugi::xml_node& root) { return attribute(root, "Path").value_or(""); }

int check_if_destination_extreme(const pugi::xml_node& root) {
  return attribute(root, "JobDestinationType") == std::optional<std::string>("Emergency") ? 1 : 0;
}

// How long full backups stay.
void keep_info(const pugi::xml_node& element, JobDestinationSettings& out) {
  out.keep_months = number_or_zero(element, "KeepMonths");
  out.keep_days = number_or_zero(element, "KeepDays");
}

// How long incremental and log backups stay.
void get_inc_keep_info(const pugi::xml_node& element, JobDestinationSettings& out) {
  out.inc_keep_months = number_or_zero(element, "KeepMonths");
  out.inc_keep_days = number_or_zero(element, "KeepDays");
}

bool check_if_should_verify(const pugi::xml_node& element) {
  return is_text_true(attribute(element, "VerifyFile"));
}

std::vector<std::int64_t> get_backup_types(const pugi::xml_node& element) {
  std::vector<std::int64_t> types;
  for (auto type : element.children()) {
    if (type.type() != pugi::node_element || std::string_view(type.name()) != "BackupType") continue;
    auto value = attribute(type, "BackupType");
    if (value) types.push_back(whole_number("BackupType", *value));
  }
  return types;
}

// The parsed access info document of a record.
std::string access_info_text(const nlohmann::json& record) {
  return handle_access_info(lenient_text(record, "AccessInfo"));
}

std::string settings_text(const nlohmann::json& record) { return lenient_text(record, "DestinationSettings"); }

DestinationKindSettings token_settings(const nlohmann::json& record) {
  return TokenDestinationSettings{get_access_token_by_xml_settings(record)};
}

std::string lower_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string base64_attribute(const pugi::xml_node& node, std::string_view name) {
  std::string text = attribute(node, name).value_or("");
  auto decoded = base64_decode(trim_white_space(text));
  if (!decoded) throw Error(app_output("DESTINATION_BAD_BASE64", name));
  return *decoded;
}

}  // namespace

JobDestinationSettings get_destination_config_settings(std::string_view document) {
  XmlDocument xml(document);
  pugi::xml_node root = xml.root();
  JobDestinationSettings out;
  out.destination_path = get_destination_path(root);
  out.is_extreme = check_if_destination_extreme(root);
  for (auto element : root.children()) {
    if (element.type() != pugi::node_element) continue;
    std::string_view tag = element.name();
    if (tag == "KeepInfo") {
      keep_info(element, out);
    } else if (tag == "IncKeepInfo") {
      get_inc_keep_info(element, out);
    } else if (tag == "VerificationAfterUploading") {
      out.verify_file = check_if_should_verify(element);
    } else if (tag == "BackupTypes") {
      out.send_backup_types = get_backup_types(element);
    }
  }
  return out;
}

std::string handle_access_info(std::string_view text) {
  if (text.find("nonce") == std::string_view::npos) return std::string(text);
  return decrypt_string(text).value_or("");
}

std::optional<std::string> get_access_token_by_xml_settings(const nlohmann::json& record) {
  std::string text = access_info_text(record);
  if (trim_white_space(text).empty()) return std::nullopt;
  XmlDocument xml(text);
  std::optional<std::string> token;
  for (auto element : xml.root().children()) {
    if (element.type() != pugi::node_element || std::string_view(element.name()) != "TokenInfo") continue;
    if (auto value = attribute(element, "AccessToken")) token = value;
  }
  if (token) register_secret(*token);
  return token;
}

DestinationKindSettings get_folder_destination_settings(const nlohmann::json& record) {
  XmlDocument settings(settings_text(record));
  return FolderDestinationSettings{required(settings.root(), "Path")};
}

DestinationKindSettings get_ftp_destination_settings(const nlohmann::json& record) {
  XmlDocument settings(settings_text(record));
  XmlDocument access(access_info_text(record));
  pugi::xml_node root = settings.root();
  pugi::xml_node access_root = access.root();
  FtpDestinationSettings out;
  out.destination_host = required(root, "HostName");
  out.destination_ftp_protocol = to_lower_ascii(attribute(root, "Protocol").value_or("ftp"));
  if (auto text = attribute(root, "Port")) out.destination_port = whole_number("Port", *text);
  if (out.destination_port < 1 || out.destination_port > 65535) {
    throw Error(app_output("DESTINATION_BAD_NUMBER", "Port", out.destination_port));
  }
  out.ssl_mode = attribute(root, "SslMode");
  pugi::xml_node ftp = child(root, "FtpSettings");
  out.verify_server_fingerprint = ftp ? is_text_true(attribute(ftp, "VerifyServerFingerprint")) : false;
  out.server_fingerprint = ftp ? lower_hex(base64_attribute(ftp, "ServerFingerprint")) : "";
  out.destination_user = required(access_root, "UserName");
  out.destination_password = attribute(access_root, "Password").value_or("");
  register_secret(out.destination_password);
  out.s_ftp_authentication_method = attribute(access_root, "SFtpAuthenticationMethod").value_or("Password");
  out.ssh_private_key = base64_attribute(access_root, "SshPrivateKey");
  register_secret(out.ssh_private_key);
  return out;
}

DestinationKindSettings get_amazon_destination_settings(const nlohmann::json& record) {
  XmlDocument settings(settings_text(record));
  XmlDocument access(access_info_text(record));
  AmazonDestinationSettings out;
  out.access_key = required(access.root(), "AccessKey");
  out.secret_key = required(access.root(), "SecretKey");
  register_secret(out.secret_key);
  out.use_ssl = is_text_true(required(settings.root(), "UseSsl"));
  out.bucket_name = required(settings.root(), "BucketName");
  return out;
}

DestinationKindSettings get_amazon_compatible_destination_settings(const nlohmann::json& record) {
  XmlDocument settings(settings_text(record));
  XmlDocument access(access_info_text(record));
  pugi::xml_node root = settings.root();
  AmazonCompatibleDestinationSettings out;
  out.access_key = required(access.root(), "AccessKey");
  out.secret_key = required(access.root(), "SecretKey");
  register_secret(out.secret_key);
  out.bucket_name = required(root, "BucketName");
  out.end_point = required(root, "EndPoint");
  out.preset_type = required(root, "PresetType");
  out.concurrent_upload = is_text_true(required(root, "SupportConcurrentUpload"));
  out.authentication_region = attribute(root, "AuthenticationRegion").value_or("");
  return out;
}

DestinationKindSettings get_backblaze_destination_settings(const nlohmann::json& record) {
  XmlDocument settings(settings_text(record));
  XmlDocument access(access_info_text(record));
  BackblazeDestinationSettings out;
  out.access_key = required(access.root(), "AccountId");
  out.secret_key = required(access.root(), "ApplicationKey");
  register_secret(out.secret_key);
  out.bucket_name = required(settings.root(), "BucketName");
  return out;
}

DestinationKindSettings get_azure_destination_settings(const nlohmann::json& record) {
  XmlDocument settings(settings_text(record));
  XmlDocument access(access_info_text(record));
  AzureDestinationSettings out;
  out.container_name = required(settings.root(), "ContainerName");
  out.account_name = required(access.root(), "AccountName");
  out.account_key = required(access.root(), "AccountKey");
  register_secret(out.account_key);
  return out;
}

DestinationKindSettings get_dropbox_destination_settings(const nlohmann::json& record) { return token_settings(record); }
DestinationKindSettings get_google_destination_settings(const nlohmann::json& record) { return token_settings(record); }
DestinationKindSettings get_one_drive_destination_settings(const nlohmann::json& record) { return token_settings(record); }
DestinationKindSettings get_box_destination_settings(const nlohmann::json&) { return std::monostate(); }
DestinationKindSettings get_yandex_destination_settings(const nlohmann::json&) { return std::monostate(); }

}  // namespace dorvex
