#include "destinations/s3/s3_addressing.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "core/app_output.h"
#include "core/errors.h"
#include "destinations/folder_destination.h"
#include "destinations/s3/sigv4.h"
#include "util/strings.h"

namespace dorvex {

namespace {

// S3-compatible providers whose stores sign with a fixed region of their own: a part of the
// endpoint text and the region.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kFixedRegionProviders{{
    {"cloud.ovh.net", "GRA"},
    {"hidrive.strato.com", "home"},
}};

[[noreturn]] void bad_endpoint(std::string_view text) {
  throw Error(app_output("S3_BAD_ENDPOINT", utf8_prefix(text, 200)));
}

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool dns_label_bucket(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool amazon_host(std::string_view host) {
  const std::string lower = to_lower_ascii(host);
  return lower == "amazonaws.com" || lower.ends_with(".amazonaws.com");
}

}  // namespace

S3Endpoint parse_s3_endpoint(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  std::string_view rest = trimmed;
  S3Endpoint endpoint;
  endpoint.scheme = "https";
  if (const std::size_t colon = rest.find("://"); colon != std::string_view::npos) {
    endpoint.scheme = to_lower_ascii(rest.substr(0, colon));
    rest.remove_prefix(colon + 3);
    if (endpoint.scheme != "http" && endpoint.scheme != "https") bad_endpoint(text);
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) bad_endpoint(text);
  std::string_view port_text;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) bad_endpoint(text);
    endpoint.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') bad_endpoint(text);
    if (!after.empty()) port_text = after.substr(1);
    for (char c : endpoint.host) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) bad_endpoint(text);
    }
  } else {
    const std::size_t colon = rest.find(':');
    endpoint.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
    for (char c : endpoint.host) {
      if (!host_character(c)) bad_endpoint(text);
    }
  }
  if (endpoint.host.empty()) bad_endpoint(text);
  if (!port_text.empty() || (rest.back() == ':')) {
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), endpoint.port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || endpoint.port < 1 ||
        endpoint.port > 65535) {
      bad_endpoint(text);
    }
  }
  if ((endpoint.scheme == "https" && endpoint.port == 443) || (endpoint.scheme == "http" && endpoint.port == 80)) {
    endpoint.port = 0;
  }
  return endpoint;
}

std::string s3_host_header(const S3Endpoint& endpoint) {
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + endpoint.host + "]" : endpoint.host;
  if (endpoint.port != 0) host += ":" + std::to_string(endpoint.port);
  return host;
}

std::string s3_origin(const S3Endpoint& endpoint) { return endpoint.scheme + "://" + s3_host_header(endpoint); }

bool s3_virtual_hosted(const S3Endpoint& endpoint, std::string_view bucket) {
  return amazon_host(endpoint.host) && dns_label_bucket(bucket);
}

S3Location s3_location(const S3Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  S3Location location;
  if (s3_virtual_hosted(endpoint, bucket)) {
    S3Endpoint bucket_host = endpoint;
    bucket_host.host = std::string(bucket) + "." + endpoint.host;
    location.origin = s3_origin(bucket_host);
    location.host_header = s3_host_header(bucket_host);
    location.path = "/" + s3_uri_encode(key, true);
  } else {
    location.origin = s3_origin(endpoint);
    location.host_header = s3_host_header(endpoint);
    location.path = "/" + s3_uri_encode(bucket, false) + "/" + s3_uri_encode(key, true);
  }
  return location;
}

std::string s3_compatible_region(std::string_view end_point, std::string_view authentication_region) {
  if (!authentication_region.empty()) return std::string(authentication_region);
  for (const auto& [host_part, region] : kFixedRegionProviders) {
    if (end_point.find(host_part) != std::string_view::npos) return std::string(region);
  }
  return "";
}

std::string s3_signing_region(const S3Endpoint& endpoint, std::string_view region) {
  if (!region.empty()) return std::string(region);
  // "s3.<region>.<domain>" or "<bucket>.s3.<region>.<domain>", with a domain of two labels.
  const std::string host = to_lower_ascii(endpoint.host);
  std::size_t start = host.starts_with("s3.") ? 0 : host.find(".s3.");
  if (start != std::string::npos) {
    start += host.starts_with("s3.") && start == 0 ? 3 : 4;
    const std::size_t end = host.find('.', start);
    if (end != std::string::npos && host.find('.', end + 1) != std::string::npos &&
        host.find('.', host.find('.', end + 1) + 1) == std::string::npos) {
      const std::string candidate = host.substr(start, end - start);
      if (!candidate.empty() && candidate != "amazonaws" && candidate != "dualstack") return candidate;
    }
  }
  return "us-east-1";
}

std::string s3_key_prefix(std::string_view destination_path) {
  const std::string folder = FolderDestination::normalise_folder(destination_path);
  return folder.size() <= 1 ? "" : folder.substr(1);
}

std::string s3_trimmed_name(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return std::string(name);
}

}  // namespace dorvex
