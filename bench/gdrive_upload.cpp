// Uploads one file to a Google Drive (the stand-in) through GoogleDestination (a resumable upload
// in pieces, as a backup run does) and prints the seconds it took; with a third argument,
// downloads the file of the returned id back into that folder as well.
//   gdrive_upload FILE FOLDER [DOWNLOAD_FOLDER]      the token from DORVEX_BENCH_GDRIVE_TOKEN
// The Drive host comes from the application directory's deployment.json (DORVEX_APP_DIR).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "destinations/google/google_destination.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: gdrive_upload FILE FOLDER [DOWNLOAD_FOLDER]\n");
    return 2;
  }
  const char* token = std::getenv("DORVEX_BENCH_GDRIVE_TOKEN");
  if (!token) {
    std::fprintf(stderr, "DORVEX_BENCH_GDRIVE_TOKEN must be set\n");
    return 2;
  }
  try {
    const std::filesystem::path file(argv[1]);
    dorvex::DestinationSettings settings;
    settings.destination_type = 5;
    settings.destination_path = argv[2];
    settings.kind_settings = dorvex::TokenDestinationSettings{std::string(token)};
    dorvex::GoogleDestination destination(settings);
    const auto start = std::chrono::steady_clock::now();
    destination.connect();
    const dorvex::OutId id =
        destination.send_backup_to_destination(file.parent_path().string() + "/", file.filename().string());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (argc == 4) destination.download_file(file.filename().string(), argv[3], id);
    std::printf("%.2f\n", took.count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
