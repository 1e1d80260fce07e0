#include "core/deployment.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/errors.h"

namespace dorvex {

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json deployment_settings() {
  auto text = read_file(app_path(DEPLOYMENT_FILE_NAME));
  if (!text) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

std::optional<std::string> deployment_setting(const char* key) {
  auto settings = deployment_settings();
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string app_dir() {
  const char* env = std::getenv(std::string(APP_DIR_ENV).c_str());
  std::string dir = (env && *env) ? std::string(env) : std::string(config::PATH_TO_APP);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir.push_back('/');
  return dir;
}

std::string app_path(std::string_view name) { return app_dir() + std::string(name); }

std::string secret_key() {
  std::string path = app_path(SECRET_KEY_FILE_NAME);
  auto text = read_file(path);
  if (!text) throw Error(app_output("SECRET_KEY_MISSING", path + " cannot be read"));
  std::string key = *text;
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  if (key.size() != SECRET_KEY_LENGTH) {
    throw Error(app_output("SECRET_KEY_MISSING", path + " does not hold 16 characters"));
  }
  return key;
}

std::string service_domain() { return deployment_setting("service_domain").value_or(std::string(DEFAULT_SERVICE_DOMAIN)); }

std::optional<std::string> service_base_address() {
  auto address = deployment_setting("service_base_address");
  if (address && address->back() != '/') address->push_back('/');
  return address;
}

std::string amazon_s3_endpoint() {
  return deployment_setting("amazon_s3_endpoint").value_or(std::string(DEFAULT_AMAZON_S3_ENDPOINT));
}

namespace {

std::string host_setting(const char* key, std::string_view fallback) {
  std::string host = deployment_setting(key).value_or(std::string(fallback));
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace

std::string backblaze_api_host() { return host_setting("backblaze_api_host", DEFAULT_BACKBLAZE_API_HOST); }
std::string dropbox_api_host() { return host_setting("dropbox_api_host", DEFAULT_DROPBOX_API_HOST); }
std::string dropbox_content_host() { return host_setting("dropbox_content_host", DEFAULT_DROPBOX_CONTENT_HOST); }
std::string google_drive_host() { return host_setting("google_drive_host", DEFAULT_GOOGLE_DRIVE_HOST); }
std::string microsoft_graph_host() { return host_setting("microsoft_graph_host", DEFAULT_MICROSOFT_GRAPH_HOST); }

std::optional<std::string> azure_blob_endpoint(std::string_view account) {
  auto endpoint = deployment_setting("azure_blob_endpoint");
  if (!endpoint) return std::nullopt;
  static constexpr std::string_view kPlaceholder = "{account}";
  for (std::size_t at = endpoint->find(kPlaceholder); at != std::string::npos;
       at = endpoint->find(kPlaceholder, at + account.size())) {
    endpoint->replace(at, kPlaceholder.size(), account);
  }
  if (endpoint->back() != '/') endpoint->push_back('/');
  return endpoint;
}

}  // namespace dorvex
