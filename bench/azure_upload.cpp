// Uploads one file to an Azure Blob container through AzureDestination (block by block, as a
// backup run does) and prints the seconds it took; with a third argument, downloads the blob
// of the file's name back into that folder instead.
//   azure_upload FILE CONTAINER [FOLDER]     account and key from DORVEX_BENCH_AZURE_ACCOUNT / _KEY
// The blob endpoint comes from the application directory's deployment.json (DORVEX_APP_DIR).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "destinations/azure/azure_destination.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: azure_upload FILE CONTAINER [FOLDER]\n");
    return 2;
  }
  const char* account = std::getenv("DORVEX_BENCH_AZURE_ACCOUNT");
  const char* key = std::getenv("DORVEX_BENCH_AZURE_KEY");
  if (!account || !key) {
    std::fprintf(stderr, "DORVEX_BENCH_AZURE_ACCOUNT and DORVEX_BENCH_AZURE_KEY must be set\n");
    return 2;
  }
  try {
    const std::filesystem::path file(argv[1]);
    dorvex::DestinationSettings settings;
    settings.destination_type = 8;
    settings.kind_settings = dorvex::AzureDestinationSettings{argv[2], account, key};
    dorvex::AzureDestination destination(settings);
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
