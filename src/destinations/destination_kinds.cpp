#include "destinations/destination_kinds.h"

namespace dorvex {

namespace {

using K = DestinationKind;

constexpr DestinationKindInfo kKinds[] = {
    {K::UNKNOWN, "UNKNOWN", "", false},
    {K::FOLDER, "FOLDER", "Folder", true},
    {K::FTP, "FTP", "FTP", true},
    {K::AMAZON, "AMAZON", "Amazon S3", true},
    {K::DROPBOX, "DROPBOX", "Dropbox", true},
    {K::GOOGLE, "GOOGLE", "Google Drive", true},
    {K::ONEDRIVE, "ONEDRIVE", "One Drive", true},
    {K::BOX, "BOX", "Box", false},
    {K::AZURE, "AZURE", "Azure Blob", true},
    {K::ONEDRIVE_BUSINESS, "ONEDRIVE_BUSINESS", "One Drive for Business", true},
    {K::BACKBLAZE, "BACKBLAZE", "Backblaze B2", true},
    {K::YANDEX, "YANDEX", "Yandex Disk", false},
    {K::AMAZON_S3_COMP, "AMAZON_S3_COMP", "Amazon S3 Compatible", true},
};

}  // namespace

std::span<const DestinationKindInfo> destination_kinds() { return kKinds; }

std::optional<DestinationKindInfo> find_destination_kind(std::int64_t number) {
  for (const auto& info : kKinds) {
    if (static_cast<std::int64_t>(info.kind) == number) return info;
  }
  return std::nullopt;
}

std::string_view destination_display_name(std::int64_t number) {
  auto info = find_destination_kind(number);
  return info ? info->display_name : std::string_view();
}

bool is_destination_with_access_token(std::int64_t number) {
  auto kind = static_cast<DestinationKind>(number);
  return kind == K::ONEDRIVE || kind == K::ONEDRIVE_BUSINESS || kind == K::GOOGLE;
}

}  // namespace dorvex
