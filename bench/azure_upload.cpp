// Uploads one file to an Azure Blob container through AzureDestination (block by block, as a
// backup run does) and prints the seconds it took; with a third argument, downloads the blob
// of the file's name back into that folder instead.
//   azure_upload FILE CONTAINER [FOLDER]     account and key from DORVEX_BENCH_AZURE_ACCOUNT / _KEY
// The blob endpoint comes from the application directory's deployment.json (DORVEX_APP_DIR).
#include <cstdlib>
#include <memory>

#include "destination_upload.h"
#include "destinations/azure/azure_destination.h"

int main(int argc, char** argv) {
  const char* account = std::getenv("DORVEX_BENCH_AZURE_ACCOUNT");
  const char* key = std::getenv("DORVEX_BENCH_AZURE_KEY");
  return dorvex::bench::destination_upload_main(
      argc, argv, "azure_upload FILE CONTAINER [FOLDER]",
      account && key ? nullptr : "DORVEX_BENCH_AZURE_ACCOUNT and DORVEX_BENCH_AZURE_KEY must be set",
      [&](const char* container) {
        dorvex::DestinationSettings settings;
        settings.destination_type = 8;
        settings.kind_settings = dorvex::AzureDestinationSettings{container, account, key};
        return std::make_unique<dorvex::AzureDestination>(settings);
      });
}
