// Readers of the three XML documents that describe a destination: the job destination document
// (the job's own settings for one destination), the destination settings document and the access
// info document (credentials, possibly in the encrypted stored form). Each reader returns its
// part of the typed destination settings (destinations/destination_settings.h).
//
// Documents are UTF-8 text and may begin with a declaration naming UTF-16 (the service writes
// one). Only the root element's attributes and direct children are read; unknown ones are
// ignored. A document that is not XML, a required attribute that is missing, or a value that
// cannot be read (a port or keep count that is not a whole number, bad Base64) throws Error.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "destinations/destination_settings.h"

namespace dorvex {

// The job destination document: its Path, whether it is an Emergency destination and, when their
// elements are present, the retention, the verification and the backup types to send.
JobDestinationSettings get_destination_config_settings(std::string_view document);

// handle_access_info: the plain access info document; a text holding "nonce" is the encrypted
// stored form and is decrypted first (Error when that fails).
std::string handle_access_info(std::string_view text);

// The AccessToken of the last TokenInfo child of the access info document in record's
// AccessInfo; nothing when there is none.
std::optional<std::string> get_access_token_by_xml_settings(const nlohmann::json& record);

// A settings reader takes the destination record (DestinationSettings, AccessInfo, both texts or
// null) and returns the part of its kind.
using DestinationSettingsReader = DestinationKindSettings (*)(const nlohmann::json& record);

DestinationKindSettings get_folder_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_ftp_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_amazon_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_amazon_compatible_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_backblaze_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_azure_destination_settings(const nlohmann::json& record);
// Dropbox, Google Drive, One Drive and One Drive for Business share the token reader.
DestinationKindSettings get_dropbox_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_google_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_one_drive_destination_settings(const nlohmann::json& record);
// Box and Yandex Disk: nothing to read.
DestinationKindSettings get_box_destination_settings(const nlohmann::json& record);
DestinationKindSettings get_yandex_destination_settings(const nlohmann::json& record);

}  // namespace dorvex
