// Uploads one file through FtpSession (explicit FTPS) and prints the seconds it took.
//   ftps_upload FILE PORT      user and password from DORVEX_BENCH_FTP_USER / _PASSWORD
// The server's certificate must be trusted through the application directory (DORVEX_APP_DIR).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "destinations/ftp/ftp_session.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ftps_upload FILE PORT\n");
    return 2;
  }
  const char* user = std::getenv("DORVEX_BENCH_FTP_USER");
  const char* password = std::getenv("DORVEX_BENCH_FTP_PASSWORD");
  if (!user || !password) {
    std::fprintf(stderr, "DORVEX_BENCH_FTP_USER and DORVEX_BENCH_FTP_PASSWORD must be set\n");
    return 2;
  }
  try {
    dorvex::FtpSession session({"127.0.0.1", std::atoi(argv[2]), user, password, dorvex::FtpProtocol::FtpExplicit});
    const auto start = std::chrono::steady_clock::now();
    session.connect();
    session.upload(argv[1], "", "agent.bin");
    session.close();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.2f\n", took.count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
