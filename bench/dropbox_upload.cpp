// Uploads one file to Dropbox through DropBoxDestination (in upload-session pieces, as a backup
// run does) and prints the seconds it took; with a third argument, downloads the file of that name
// back into that folder instead.
//   dropbox_upload FILE DROPBOX_FOLDER [LOCAL_FOLDER]     access token from DORVEX_BENCH_DROPBOX_TOKEN
// The API and content hosts come from the application directory's deployment.json (DORVEX_APP_DIR).
#include <cstdlib>
#include <memory>

#include "destination_upload.h"
#include "destinations/dropbox/dropbox_destination.h"

int main(int argc, char** argv) {
  const char* token = std::getenv("DORVEX_BENCH_DROPBOX_TOKEN");
  return dorvex::bench::destination_upload_main(
      argc, argv, "dropbox_upload FILE DROPBOX_FOLDER [LOCAL_FOLDER]",
      token ? nullptr : "DORVEX_BENCH_DROPBOX_TOKEN must be set", [&](const char* folder) {
        dorvex::DestinationSettings settings;
        settings.destination_type = 4;
        settings.destination_path = folder;
        settings.kind_settings = dorvex::TokenDestinationSettings{token};
        return std::make_unique<dorvex::DropBoxDestination>(settings);
      });
}
