// A destination record of the FTP kind (FTP, FTPS or SFTP) as the service sends it: the settings
// and access info documents in XML, the fingerprint and the private key in Base64. Values are
// escaped for XML attributes, so passwords full of quotes and shell characters pass as they are.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "util/base64.h"

namespace dorvex::testing {

inline std::string xml_attribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

struct FtpKindRecord {
  std::int64_t destination_id = 9;
  std::string protocol = "sftp";
  std::string ssl_mode;  // "" = no attribute
  int port = 22;
  std::string user = "u";
  std::string password;
  std::string method;  // SFtpAuthenticationMethod; "" = no attribute
  std::string key_text;
  bool verify_fingerprint = false;
  std::string fingerprint_bytes;
  std::string path;  // the record's DestinationPath; "" = none

  std::string settings_document() const {
    std::string settings = "<FtpDestinationSettings HostName=\"127.0.0.1\" Protocol=\"" + xml_attribute(protocol) +
                           "\" Port=\"" + std::to_string(port) + "\"";
    if (!ssl_mode.empty()) settings += " SslMode=\"" + xml_attribute(ssl_mode) + "\"";
    return settings + "><FtpSettings VerifyServerFingerprint=\"" + (verify_fingerprint ? "True" : "false") +
           "\" ServerFingerprint=\"" + base64_encode(fingerprint_bytes) + "\"/></FtpDestinationSettings>";
  }

  std::string access_document() const {
    std::string access = "<AccessInfo UserName=\"" + xml_attribute(user) + "\" Password=\"" +
                         xml_attribute(password) + "\" SshPrivateKey=\"" + base64_encode(key_text) + "\"";
    if (!method.empty()) access += " SFtpAuthenticationMethod=\"" + xml_attribute(method) + "\"";
    return access + "/>";
  }

  nlohmann::json record() const {
    nlohmann::json r = {{"DestinationId", destination_id},
                        {"DestinationType", 2},
                        {"DestinationName", "remote " + protocol},
                        {"DestinationSettings", settings_document()},
                        {"AccessInfo", access_document()}};
    if (!path.empty()) r["DestinationPath"] = path;
    return r;
  }
};

}  // namespace dorvex::testing
