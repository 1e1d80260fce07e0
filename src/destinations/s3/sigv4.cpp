#include "destinations/s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/strings.h"

namespace dorvex {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &size) == nullptr) {
    throw Error(std::string(app_output("S3_SIGNING_FAILED")));
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A header value as signed: blanks at both ends removed, inner runs of blanks made one space.
std::string canonical_value(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : trim_white_space(value)) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::string utc_text(std::chrono::system_clock::time_point now, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw Error(std::string(app_output("S3_SIGNING_FAILED")));
  }
  return hex(digest, size);
}

std::string s3_uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0f]);
    }
  }
  return out;
}

std::string s3_canonical_query(const S3Pairs& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(s3_uri_encode(name, false), s3_uri_encode(value, false));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

std::vector<std::string> sign_s3_request(const SigV4Request& request, const S3Credentials& credentials,
                                         std::string_view region, std::chrono::system_clock::time_point now) {
  const std::string date_time = utc_text(now, "%Y%m%dT%H%M%SZ");
  const std::string date = date_time.substr(0, 8);

  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) headers[to_lower_ascii(name)] = canonical_value(value);
  headers["host"] = canonical_value(request.host);
  headers["x-amz-date"] = date_time;
  headers["x-amz-content-sha256"] = request.payload_hash;

  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }
  const std::string canonical_request = request.method + "\n" + request.path + "\n" +
                                        s3_canonical_query(request.query) + "\n" + canonical_headers + "\n" +
                                        signed_headers + "\n" + request.payload_hash;
  const std::string scope = date + "/" + std::string(region) + "/s3/aws4_request";
  const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + date_time + "\n" + scope + "\n" + sha256_hex(canonical_request);

  std::string key = hmac_sha256("AWS4" + credentials.secret_key, date);
  key = hmac_sha256(key, region);
  key = hmac_sha256(key, "s3");
  key = hmac_sha256(key, "aws4_request");
  const std::string raw = hmac_sha256(key, string_to_sign);
  const std::string signature = hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());

  return {"x-amz-date: " + date_time, "x-amz-content-sha256: " + request.payload_hash,
          "Authorization: AWS4-HMAC-SHA256 Credential=" + credentials.access_key + "/" + scope +
              ", SignedHeaders=" + signed_headers + ", Signature=" + signature};
}

}  // namespace dorvex
