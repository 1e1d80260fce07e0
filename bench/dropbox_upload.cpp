// Uploads one file to Dropbox through DropBoxDestination (in upload-session pieces, as a backup
// run does) and prints the seconds it took; with a third argument, downloads the file of that name
// back into that folder instead.
//   dropbox_upload FILE DROPBOX_FOLDER [LOCAL_FOLDER]     access token from DORVEX_BENCH_DROPBOX_TOKEN
// The API and content hosts come from the application directory's deployment.json (DORVEX_APP_DIR).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "destinations/dropbox/dropbox_destination.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: dropbox_upload FILE DROPBOX_FOLDER [LOCAL_FOLDER]\n");
    return 2;
  }
  const char* token = std::getenv("DORVEX_BENCH_DROPBOX_TOKEN");
  if (!token) {
    std::fprintf(stderr, "DORVEX_BENCH_DROPBOX_TOKEN must be set\n");
    return 2;
  }
  try {
    const std::filesystem::path file(argv[1]);
    dorvex::DestinationSettings settings;
    settings.destination_type = 4;
    settings.destination_path = argv[2];
    settings.kind_settings = dorvex::TokenDestinationSettings{token};
    dorvex::DropBoxDestination destination(settings);
    const auto start = std::chrono::steady_clock::now();
    destination.connect();
    if (argc == 4) {
      destination.download_file(file.filename().string(), argv[3], std::nullopt);
      return 0;
    }
    destination.send_backup_to_destination(file.parent_path().string() + "/", file.filename().string());
    destination.close_connection();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.2f\n", took.count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
