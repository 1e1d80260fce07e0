// Uploads one file to OneDrive through OneDriveDestination (an upload session, piece by piece, as
// a backup run does) and prints the seconds it took; with a third argument, downloads the item of
// the file's name back into that folder instead.
//   onedrive_upload FILE DRIVE_FOLDER [LOCAL_FOLDER]     token from DORVEX_BENCH_ONEDRIVE_TOKEN
// The Graph host comes from the application directory's deployment.json (DORVEX_APP_DIR).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "destinations/onedrive/onedrive_destination.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: onedrive_upload FILE DRIVE_FOLDER [LOCAL_FOLDER]\n");
    return 2;
  }
  const char* token = std::getenv("DORVEX_BENCH_ONEDRIVE_TOKEN");
  if (!token) {
    std::fprintf(stderr, "DORVEX_BENCH_ONEDRIVE_TOKEN must be set\n");
    return 2;
  }
  try {
    const std::filesystem::path file(argv[1]);
    dorvex::DestinationSettings settings;
    settings.destination_type = 6;
    settings.destination_path = argv[2];
    settings.kind_settings = dorvex::TokenDestinationSettings{std::string(token)};
    dorvex::OneDriveDestination destination(settings);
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
