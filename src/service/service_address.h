// Where the service is: the address prefix, the base address, the service root, each service's
// root and the operation URLs, and the update package's download address.
//
// prefix:  "https://api", or the content of <app dir>/web_api_protocol.txt with white space
//          trimmed from both ends, when that file exists and is not blank;
// base:    prefix + "." + service_domain() + "/"; a service_base_address in deployment.json
//          replaces it whole (a local service, as in tests);
// root:    base + "Client/Service/"; a service's root: root + "<Name>.svc/rest/";
// operation URL: the service's root + operation, and "?" + key=value pairs joined by "&" when
//          there is a query, every key and value percent-encoded (RFC 3986 unreserved kept).
// The files are read when an instance is made; make a new one to see a change.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvex {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The service file names.
namespace service_names {
inline constexpr std::string_view ACCOUNT_CONTENT = "AccountContent.svc";
inline constexpr std::string_view LISTENER = "Listener.svc";
inline constexpr std::string_view QUICK_LISTENER = "QuickListener.svc";
inline constexpr std::string_view RECEIVER = "Receiver.svc";
inline constexpr std::string_view SENDER = "Sender.svc";
inline constexpr std::string_view CLIENT_CONTENT = "ClientContent.svc";
inline constexpr std::string_view BACKUP_LOG = "BackupLog.svc";
inline constexpr std::string_view JOB_TRACE = "JobTrace.svc";
inline constexpr std::string_view RESTORE_TRACE = "RestoreTrace.svc";
inline constexpr std::string_view DOWNLOAD_TRACE = "DownloadTrace.svc";
inline constexpr std::string_view CLIENT_TRACE = "ClientTrace.svc";
inline constexpr std::string_view LOGGING = "Logging.svc";
inline constexpr std::string_view MONITORING_DATABASE = "MonitoringDataBase.svc";
inline constexpr std::string_view OAUTH2 = "OAuth2.svc";
inline constexpr std::string_view MONITORING_FOLDER = "MonitoringFolder.svc";
inline constexpr std::string_view UPDATE = "DorvexUpdate.svc";
}  // namespace service_names

inline constexpr std::string_view DEFAULT_WEB_API_PREFIX = "https://api";

class ServiceAddresses {
 public:
  // From the application directory's files.
  ServiceAddresses();
  // From given parts (base_override empty: built from prefix and domain).
  ServiceAddresses(std::string prefix, std::string_view domain, std::string_view base_override = {});

  const std::string& prefix() const { return prefix_; }
  const std::string& base_address() const { return base_; }
  std::string service_root() const;
  std::string service_url(std::string_view service) const;
  std::string operation_url(std::string_view service, std::string_view operation, const QueryPairs& query = {}) const;

  // The secure form applies when the address in use is an https one: the prefix contains
  // "https", or, with a replaced base address, that address does.
  bool is_secure() const;
  // GET address of an update package: root + "DorvexUpdate.svc/secure/<file>/<token>" when
  // secure, root + "DorvexUpdate.svc/<file>/<token>" otherwise (both parts percent-encoded).
  std::string package_download_url(std::string_view file_name, std::string_view token) const;

 private:
  std::string prefix_;
  std::string base_;
  bool base_replaced_ = false;
};

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);
// A path for a URL: each level between "/" percent-encoded as above, the "/" kept.
std::string percent_encode_path(std::string_view path);

// "k1=v1&k2=v2" with keys and values percent-encoded.
std::string encode_query(const QueryPairs& query);

// The URL with the values of its secret query parameters (secretKey, agentKey) and the token of
// a package download address replaced by the log mask, for log lines and error texts.
std::string mask_url_secrets(std::string_view url);

}  // namespace dorvex
