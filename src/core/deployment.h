// Deployment settings: where the application directory is and what an installation supplies.
//
// The application directory is "/opt/dorvex/" unless the environment variable DORVEX_APP_DIR names
// another (tests and side-by-side installs use it). Inside it:
//   secret.key       the 16-character key for stored secrets, written by the install step, mode 0600;
//   deployment.json  optional {"service_domain": "...", "service_base_address": "http://host:port/",
//                    "amazon_s3_endpoint": "https://...", "backblaze_api_host": "https://...",
//                    "azure_blob_endpoint": "http://host:port/{account}/",
//                    "dropbox_api_host", "dropbox_content_host", "google_drive_host",
//                    "microsoft_graph_host": "https://...",
//                    "mysql_service_command": "/path/program", "mysql_config_file": "/path/my.cnf",
//                    "mysql_old_data_folder": "/path/"}.
// Every call reads the current values; nothing is cached, so a changed file or variable is seen at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

inline constexpr std::string_view APP_DIR_ENV = "DORVEX_APP_DIR";
inline constexpr std::string_view SECRET_KEY_FILE_NAME = "secret.key";
inline constexpr std::string_view DEPLOYMENT_FILE_NAME = "deployment.json";
inline constexpr std::string_view DEFAULT_SERVICE_DOMAIN = "dorvexcloud.com";
inline constexpr std::size_t SECRET_KEY_LENGTH = 16;
inline constexpr std::string_view DEFAULT_AMAZON_S3_ENDPOINT = "https://s3.amazonaws.com";
inline constexpr std::string_view DEFAULT_BACKBLAZE_API_HOST = "https://api.backblazeb2.com";
inline constexpr std::string_view DEFAULT_DROPBOX_API_HOST = "https://api.dropboxapi.com";
inline constexpr std::string_view DEFAULT_DROPBOX_CONTENT_HOST = "https://content.dropboxapi.com";
inline constexpr std::string_view DEFAULT_GOOGLE_DRIVE_HOST = "https://www.googleapis.com";
inline constexpr std::string_view DEFAULT_MICROSOFT_GRAPH_HOST = "https://graph.microsoft.com";

// The application directory, always ending in exactly one "/".
std::string app_dir();

// app_dir() + name.
std::string app_path(std::string_view name);

// The stored-secret key. Throws Error (SECRET_KEY_MISSING) when the file is absent, unreadable,
// or does not hold exactly 16 characters.
std::string secret_key();

// The service's domain ("dorvexcloud.com" unless deployment.json says otherwise).
std::string service_domain();

// A full base address of the service (ending in "/") when deployment.json sets one; it replaces
// the address built from the prefix and the domain.
std::optional<std::string> service_base_address();

// The endpoint of Amazon S3 destinations (DEFAULT_AMAZON_S3_ENDPOINT unless deployment.json
// says otherwise, for a local stand-in).
std::string amazon_s3_endpoint();

// The Backblaze B2 API host that S3 endpoints are asked from, without a trailing "/"
// (DEFAULT_BACKBLAZE_API_HOST unless deployment.json says otherwise).
std::string backblaze_api_host();

// The cloud drives' hosts, each without a trailing "/" (the default above unless deployment.json
// says otherwise): Dropbox's API and content hosts, the Google Drive API's host (its upload paths
// too), the Microsoft Graph host that OneDrive calls go to.
std::string dropbox_api_host();
std::string dropbox_content_host();
std::string google_drive_host();
std::string microsoft_graph_host();

// The Azure Blob endpoint of a storage account when deployment.json replaces it (an emulator, a
// sovereign cloud): the setting's text with "{account}" replaced by the account name, ending in
// "/". Nothing when the file does not set it (the account's public endpoint applies).
std::optional<std::string> azure_blob_endpoint(std::string_view account);

// A text setting of deployment.json: nothing when the file, the key or its text is absent or empty.
std::optional<std::string> deployment_setting(const char* key);

}  // namespace dorvex
