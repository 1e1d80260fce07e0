#include "service/service_address.h"

#include <fstream>
#include <sstream>

#include "core/app_names.h"
#include "core/deployment.h"
#include "log/log.h"
#include "util/strings.h"

namespace dorvex {

namespace {

std::string read_prefix_file() {
  std::ifstream in(app_path(config::WEB_API_PATH), std::ios::binary);
  if (!in) return std::string(DEFAULT_WEB_API_PREFIX);
  std::ostringstream text;
  text << in.rdbuf();
  std::string prefix = trim_white_space(text.str());
  return prefix.empty() ? std::string(DEFAULT_WEB_API_PREFIX) : prefix;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

ServiceAddresses::ServiceAddresses()
    : ServiceAddresses(read_prefix_file(), service_domain(), service_base_address().value_or(std::string())) {}

ServiceAddresses::ServiceAddresses(std::string prefix, std::string_view domain, std::string_view base_override)
    : prefix_(std::move(prefix)) {
  if (!base_override.empty()) {
    base_ = std::string(base_override);
    if (base_.back() != '/') base_.push_back('/');
    base_replaced_ = true;
  } else {
    base_ = prefix_ + "." + std::string(domain) + "/";
  }
}

std::string ServiceAddresses::service_root() const { return base_ + "Client/Service/"; }

std::string ServiceAddresses::service_url(std::string_view service) const {
  return service_root() + std::string(service) + "/rest/";
}

std::string ServiceAddresses::operation_url(std::string_view service, std::string_view operation,
                                            const QueryPairs& query) const {
  std::string url = service_url(service) + std::string(operation);
  if (!query.empty()) url += "?" + encode_query(query);
  return url;
}

bool ServiceAddresses::is_secure() const {
  return (base_replaced_ ? base_ : prefix_).find("https") != std::string::npos;
}

std::string ServiceAddresses::package_download_url(std::string_view file_name, std::string_view token) const {
  std::string url = service_root() + std::string(service_names::UPDATE) + "/";
  if (is_secure()) url += "secure/";
  return url + percent_encode(file_name) + "/" + percent_encode(token);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  while (true) {
    const std::size_t slash = path.find('/');
    out += percent_encode(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

std::string encode_query(const QueryPairs& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(key) + "=" + percent_encode(value);
  }
  return out;
}

std::string mask_url_secrets(std::string_view url) {
  std::string out(url);
  // The token is the last path segment of a package download address.
  const std::string update_marker = std::string(service_names::UPDATE) + "/";
  if (auto at = out.find(update_marker); at != std::string::npos) {
    auto last = out.rfind('/');
    if (last != std::string::npos && last + 1 < out.size() && last >= at + update_marker.size()) {
      out = out.substr(0, last + 1) + std::string(LOG_MASK);
    }
  }
  auto query_at = out.find('?');
  if (query_at == std::string::npos) return out;
  std::string masked = out.substr(0, query_at + 1);
  std::string_view rest = std::string_view(out).substr(query_at + 1);
  bool first = true;
  while (true) {
    auto end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (!first) masked.push_back('&');
    first = false;
    if (eq != std::string_view::npos && (key == "secretKey" || key == "agentKey")) {
      masked += std::string(key) + "=" + std::string(LOG_MASK);
    } else {
      masked += std::string(pair);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return masked;
}

}  // namespace dorvex
