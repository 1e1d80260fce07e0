// A restore streams: the agent's memory does not grow with the size of the backup. The backup is
// 1 GiB of dump in a zip archive, restored into a real MariaDB; the restore runs in a child
// process (as it does in the agent) whose peak resident memory is compared with its resident
// memory at the start. It takes minutes and about 3 GiB of disk, so it runs only when
// DORVEX_BIG_TESTS is set. Under AddressSanitizer freed memory is held back (256 MiB of
// quarantine), which would be counted as the restore's: run it there with
// ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>

#include "restore/restore_fixture.h"

namespace dorvex {
namespace {

using testing::files_below;
using testing::json;
using testing::MariaDbServer;
namespace fs = std::filesystem;

// Current resident memory of this process in KiB (VmRSS).
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class RestoreMemory : public testing::RestoreFixture {
 protected:
  void SetUp() override {
    if (!std::getenv("DORVEX_BIG_TESTS")) GTEST_SKIP() << "set DORVEX_BIG_TESTS to run";
#if defined(__SANITIZE_ADDRESS__)
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (!asan || std::string(asan).find("quarantine_size_mb=0") == std::string::npos) {
      GTEST_SKIP() << "under AddressSanitizer set ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    }
#endif
    if (auto reason = testing::skip_reason_without({"mariadbd", "mysqldump", "mysql", "zip", "7z"}); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    RestoreFixture::SetUp();
  }
};

TEST_F(RestoreMemory, AOneGibibyteBackupIsRestoredInBoundedMemory) {
  MariaDbServer server;
  server.sql("CREATE DATABASE shop; CREATE TABLE shop.big (id INT PRIMARY KEY, payload TEXT);"
             "INSERT INTO shop.big VALUES (0, 'seed');");
  add_connection(3, "mysql", server.port(), MariaDbServer::kUser, MariaDbServer::kPassword);
  add_job(7, 3, {"shop"}, "IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\"");
  const std::int64_t object = object_of_run(run_job(7), "shop");
  const std::vector<std::string> stored = files_below(destination_folder);
  ASSERT_EQ(1u, stored.size());

  // The stored archive becomes 1 GiB of dump: 1024 statements of 1 MiB, one per line.
  std::string output;
  ASSERT_EQ(0, testing::run_program({"unzip", "-Z1", stored[0]}, &output)) << output;
  const std::string member = output.substr(0, output.find('\n'));
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1)\n"
      "with z.open(sys.argv[2], 'w', force_zip64=True) as f:\n"
      "    f.write(b'CREATE TABLE big (id INT PRIMARY KEY, payload TEXT);\\n')\n"
      "    row = b'x' * 1000\n"
      "    n = 0\n"
      "    for s in range(1024):\n"
      "        parts = []\n"
      "        for r in range(1040):\n"
      "            n += 1\n"
      "            parts.append(b\"(%d,'\" % n + row + b\"')\")\n"
      "        f.write(b'INSERT INTO big VALUES ' + b','.join(parts) + b';\\n')\n"
      "z.close()\n";
  fs::remove(stored[0]);
  ASSERT_EQ(0, testing::run_program({"python3", "-c", script, stored[0], member}, &output)) << output;
  forget_upload_digests();

  db.close_connection();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long at_start = resident_kib();
    const std::string error = restore(restore_message(object, "shop_restored", 3));
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::ofstream(work.path() + "/memory.txt") << at_start << " " << usage.ru_maxrss << "\n" << error;
    ::_exit(error.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  std::ifstream report(work.path() + "/memory.txt");
  long at_start = 0, peak = 0;
  report >> at_start >> peak;
  std::string error((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << error;
  EXPECT_EQ("1064960\n", server.sql("SELECT COUNT(*) FROM big", "shop_restored"));
  // The growth over the process's own start is what the backup costs; 40 MiB in all.
  EXPECT_LT(peak - at_start, 40 * 1024) << "start " << at_start << " KiB, peak " << peak << " KiB";
  std::cout << "restore of 1 GiB: resident at start " << at_start << " KiB, peak " << peak << " KiB\n";
}

}  // namespace
}  // namespace dorvex
