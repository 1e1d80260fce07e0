// Uploads a file to an S3 store through S3Client (multipart in 25 MiB parts, 10 at a time) or
// downloads it back, and prints the seconds it took.
//   s3_upload up|down FILE ENDPOINT BUCKET KEY     keys from DORVEX_BENCH_S3_ACCESS / _SECRET
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "destinations/s3/s3_client.h"

int main(int argc, char** argv) {
  const char* access = std::getenv("DORVEX_BENCH_S3_ACCESS");
  const char* secret = std::getenv("DORVEX_BENCH_S3_SECRET");
  if (argc != 6 || !access || !secret) {
    std::fprintf(stderr, "usage: s3_upload up|down FILE ENDPOINT BUCKET KEY (keys in DORVEX_BENCH_S3_ACCESS/_SECRET)\n");
    return 2;
  }
  try {
    dorvex::S3Client client({dorvex::parse_s3_endpoint(argv[3]), "", {access, secret}, argv[4]});
    const auto start = std::chrono::steady_clock::now();
    if (std::string(argv[1]) == "up") {
      client.put_object(argv[5], argv[2]);
    } else {
      client.download_object(argv[5], argv[2]);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.2f\n", took.count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
