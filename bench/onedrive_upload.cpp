// Uploads one file to OneDrive through OneDriveDestination (an upload session, piece by piece, as
// a backup run does) and prints the seconds it took; with a third argument, downloads the item of
// the file's name back into that folder instead.
//   onedrive_upload FILE DRIVE_FOLDER [LOCAL_FOLDER]     token from DORVEX_BENCH_ONEDRIVE_TOKEN
// The Graph host comes from the application directory's deployment.json (DORVEX_APP_DIR).
#include <cstdlib>
#include <memory>
#include <string>

#include "destination_upload.h"
#include "destinations/onedrive/onedrive_destination.h"

int main(int argc, char** argv) {
  const char* token = std::getenv("DORVEX_BENCH_ONEDRIVE_TOKEN");
  return dorvex::bench::destination_upload_main(
      argc, argv, "onedrive_upload FILE DRIVE_FOLDER [LOCAL_FOLDER]",
      token ? nullptr : "DORVEX_BENCH_ONEDRIVE_TOKEN must be set", [&](const char* folder) {
        dorvex::DestinationSettings settings;
        settings.destination_type = 6;
        settings.destination_path = folder;
        settings.kind_settings = dorvex::TokenDestinationSettings{std::string(token)};
        return std::make_unique<dorvex::OneDriveDestination>(settings);
      });
}
