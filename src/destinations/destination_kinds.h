// The destination kinds the service knows (DESTINATIONS_CONSTS): their numbers, keys and display
// names (DESTINATIONS_NAMES), and which of them the service keeps an OAuth access token for.
// Numbers are the service's; a kind that stores nothing here (Box, Yandex Disk) still has a row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dorvex {

enum class DestinationKind : std::int64_t {
  UNKNOWN = 0,
  FOLDER = 1,
  FTP = 2,
  AMAZON = 3,
  DROPBOX = 4,
  GOOGLE = 5,
  ONEDRIVE = 6,
  BOX = 7,
  AZURE = 8,
  ONEDRIVE_BUSINESS = 9,
  BACKBLAZE = 10,
  YANDEX = 11,
  AMAZON_S3_COMP = 12,
};

struct DestinationKindInfo {
  DestinationKind kind;
  std::string_view key;           // "FOLDER"
  std::string_view display_name;  // "Folder"; empty for UNKNOWN
  bool has_adapter;               // false for UNKNOWN, BOX and YANDEX
};

// Every row of the table, in number order.
std::span<const DestinationKindInfo> destination_kinds();

// The row of a kind number; nothing for a number outside the table.
std::optional<DestinationKindInfo> find_destination_kind(std::int64_t number);

// The display name of a kind number ("" for UNKNOWN or a number outside the table).
std::string_view destination_display_name(std::int64_t number);

// DESTINATIONS_WITH_ACCESS_TOKEN: ONEDRIVE, ONEDRIVE_BUSINESS, GOOGLE.
bool is_destination_with_access_token(std::int64_t number);

}  // namespace dorvex
