// The main of the upload benches of the destination kinds whose download needs only the file's
// name: uploads FILE through the destination that make(FOLDER) builds (connect, send, close, as a
// backup run does) and prints the seconds it took; with a DOWNLOAD_FOLDER, downloads the file of
// FILE's name back into it instead. usage is the command line shown when the arguments are off;
// missing, when not null, says which environment variable is not set (exit 2 either way). An
// exception is printed and ends with exit 1.
#pragma once

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "destinations/destination_adapter.h"

namespace dorvex::bench {

template <typename Make>
int destination_upload_main(int argc, char** argv, const char* usage, const char* missing, Make make) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  if (missing != nullptr) {
    std::fprintf(stderr, "%s\n", missing);
    return 2;
  }
  try {
    const std::filesystem::path file(argv[1]);
    std::unique_ptr<DestinationAdapter> destination = make(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    destination->connect();
    if (argc == 4) {
      destination->download_file(file.filename().string(), argv[3], std::nullopt);
      return 0;
    }
    destination->send_backup_to_destination(file.parent_path().string() + "/", file.filename().string());
    destination->close_connection();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.2f\n", took.count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace dorvex::bench
