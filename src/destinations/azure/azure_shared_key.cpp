#include "destinations/azure/azure_shared_key.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/base64.h"

namespace dorvex {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Runs of blanks become one space; blanks at both ends go.
std::string fold_blanks(const std::string& value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string shared_key_string_to_sign(const std::string& account, const SharedKeyRequest& request) {
  std::map<std::string, std::string> standard;
  std::map<std::string, std::string> service;
  for (const auto& [name, value] : request.headers) {
    const std::string key = lower(name);
    if (key.starts_with("x-ms-")) {
      service[key] = fold_blanks(value);
    } else {
      standard[key] = value;
    }
  }
  auto header = [&](const char* name) {
    auto it = standard.find(name);
    return it == standard.end() ? std::string() : it->second;
  };
  std::string length = header("content-length");
  if (length == "0") length.clear();

  std::string text = request.method + "\n";
  text += header("content-encoding") + "\n";
  text += header("content-language") + "\n";
  text += length + "\n";
  text += header("content-md5") + "\n";
  text += header("content-type") + "\n";
  text += header("date") + "\n";
  text += header("if-modified-since") + "\n";
  text += header("if-match") + "\n";
  text += header("if-none-match") + "\n";
  text += header("if-unmodified-since") + "\n";
  text += header("range") + "\n";
  for (const auto& [name, value] : service) text += name + ":" + value + "\n";

  text += "/" + account + request.encoded_path;
  std::map<std::string, std::vector<std::string>> query;
  for (const auto& [name, value] : request.query) query[lower(name)].push_back(value);
  for (auto& [name, values] : query) {
    std::sort(values.begin(), values.end());
    text += "\n" + name + ":";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + values[i];
  }
  return text;
}

std::string shared_key_authorization(const std::string& account, const std::string& key_bytes,
                                     const SharedKeyRequest& request) {
  const std::string text = shared_key_string_to_sign(account, request);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (HMAC(EVP_sha256(), key_bytes.data(), static_cast<int>(key_bytes.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &digest_length) == nullptr) {
    throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "HMAC-SHA256"));
  }
  return "SharedKey " + account + ":" +
         base64_encode(std::string_view(reinterpret_cast<const char*>(digest), digest_length));
}

}  // namespace dorvex
