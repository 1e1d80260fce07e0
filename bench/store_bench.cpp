// Throughput and latency of the local store, measured the way the agent uses it.
//
//   store_bench writers <dir>   two processes each add 5,000 log records with three parameters at
//                               once; reports records per second and checks that none is lost
//   store_bench read <dir>      100,000 log records of one run (the first half already sent);
//                               reports the time of the 64-oldest-unsent read
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "store/local_db.h"

namespace {

using namespace dorvex;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void add_records(const std::string& path, std::int64_t run, const std::string& who, int count) {
  LocalDB db(path);
  for (int i = 0; i < count; ++i) {
    auto id = db.add_backup_log(run, "BACKUP_DATABASE_STARTED", 2, who + std::to_string(i));
    Row params;
    params.set("database", std::string("sales"));
    params.set("destination", std::string("/var/backups/") + who);
    params.set("index", std::int64_t{i});
    db.add_backup_log_params(id, params);
  }
}

int writers(const std::string& dir) {
  constexpr int kPerProcess = 5000;
  std::string path = dir + "/writers.db";
  LocalDB db(path);
  db.create_db_tables_and_update_db_version();
  std::int64_t run = db.add_backup(1, "FULL", std::nullopt).backup_last_row_id;
  db.close_connection();

  int go[2];
  if (pipe(go) != 0) return 2;
  std::vector<pid_t> children;
  for (const char* who : {"a", "b"}) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // both start together
      int status = 0;
      try {
        add_records(path, run, who, kPerProcess);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "writer %s failed: %s\n", who, error.what());
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  close(go[0]);
  auto start = Clock::now();
  close(go[1]);  // end of file releases both readers at once
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  double elapsed = seconds_since(start);

  auto counts = db.fetch_one("SELECT (SELECT count(*) FROM BackupLog), (SELECT count(*) FROM BackupLogParam)");
  std::int64_t logs = counts->integer(counts->columns()[0].first).value_or(0);
  std::int64_t params = counts->integer(counts->columns()[1].first).value_or(0);
  std::printf("writers: 2 processes x %d records (1 log row + 3 parameter rows each) in %.2f s: %.0f records/s\n",
              kPerProcess, elapsed, 2.0 * kPerProcess / elapsed);
  std::printf("writers: stored %lld records, %lld parameters (expected %d, %d): %s\n", static_cast<long long>(logs),
              static_cast<long long>(params), 2 * kPerProcess, 6 * kPerProcess,
              ok && logs == 2 * kPerProcess && params == 6 * kPerProcess ? "none lost" : "LOST OR FAILED");
  return ok && logs == 2 * kPerProcess && params == 6 * kPerProcess ? 0 : 1;
}

int unsent_read(const std::string& dir) {
  constexpr int kRecords = 100000;
  constexpr int kReads = 2000;
  std::string path = dir + "/read.db";
  LocalDB db(path);
  db.create_db_tables_and_update_db_version();
  std::int64_t other = db.add_backup(1, "FULL", std::nullopt).backup_last_row_id;
  std::int64_t run = db.add_backup(1, "FULL", std::nullopt).backup_last_row_id;
  db.in_transaction([&] {
    for (int i = 0; i < kRecords; ++i) {
      // Interleave another run's records, as two jobs running at once would.
      std::int64_t backup = i % 10 == 0 ? other : run;
      db.execute(
          "INSERT INTO BackupLog (BackupId, ActionType, CreatedDate, Severity, BackupLogKey, RemoteId) "
          "VALUES (?, 'A', '2024-01-01 00:00:00.000000', 2, ?, ?)",
          {backup, std::to_string(i), i < kRecords / 2 ? Param(std::int64_t{i}) : Param()});
    }
  });
  std::vector<double> times;
  std::size_t got = 0;
  for (int i = 0; i < kReads; ++i) {
    auto start = Clock::now();
    got = db.get_backup_logs(run).size();
    times.push_back(seconds_since(start) * 1000);
  }
  std::sort(times.begin(), times.end());
  // The median is the cost of the read; the tail mostly shows the scheduler on a busy machine.
  double median = times[times.size() / 2];
  std::printf("read: 64 oldest unsent of %d records (%zu returned): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              kRecords, got, median, times[times.size() * 99 / 100], times.back());
  return got == 64 && median < 5.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_bench writers|read <directory>\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "writers") return writers(argv[2]);
  if (mode == "read") return unsent_read(argv[2]);
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
