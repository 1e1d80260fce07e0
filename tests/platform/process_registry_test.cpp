/*
 * Checks which recorded PIDs count as live backup runs and that only those get killed. A row is
 * believed only if its process exists, carries a service title, runs as root and started before
 * the row was written. The lookups, the removal of stale rows and the stop must all hold to this.
 * Sleeping children with chosen titles and users stand behind the rows, and each fixture sets up
 * its own database.
 */
#include "platform/process_registry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/run_codes.h"
#include "platform/process_identity.h"
#include "platform/titled_sleeper.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

class ProcessRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { db.create_db_tables_and_update_db_version(); }

  // A set merges rows that share a PID, so tests that care about the number of rows count them
  // separately.
  std::set<std::int64_t> recorded_pids() {
    std::set<std::int64_t> pids;
    for (const Row& row : db.get_all_process()) pids.insert(*row.integer("Pid"));
    return pids;
  }

  // Must stay above db: members are built in this order and destroyed in reverse, so the temporary
  // folder is set up before the database object and outlives it.
  testing::TempAppDir app;
  LocalDB db;
};

TEST_F(ProcessRegistryTest, RunningMeansAServiceTitledProcessOfABackupRow) {
  ChildProcess job = titled_sleeper("Dorvex-job-7-service");
  ChildProcess foreign = titled_sleeper("postgres: writer");
  ChildProcess ended = titled_sleeper("Dorvex-job-9-service");
  const pid_t ended_pid = ended.pid();
  ::kill(ended_pid, SIGKILL);
  // Until it is reaped, a killed child is a zombie that still holds its PID; after this the
  // recorded PID belongs to nothing.
  ended.wait();

  // The arguments are the PID, the runner's id, the main runner's id and the kind of process. Main
  // ids are 100 times the runner ids, so the two can't be confused in the lookups.
  db.add_process(job.pid(), 7, 700, process_types::BACKUP);
  db.add_process(foreign.pid(), 8, 800, process_types::BACKUP);  // PID reused by another program
  db.add_process(ended_pid, 9, 900, process_types::BACKUP);
  db.add_process(job.pid(), 10, 1000, process_types::RESTORE_BACKUP);

  struct Case {
    std::int64_t id;
    bool by_runner;
    bool by_main_runner;
  };
  // 7 is found only as a runner id and 700 only as a main id, though both come from one row. Row
  // 10 shares the live job's PID, so its type alone makes it answer false.
  const Case cases[] = {
      {7, true, false}, {700, false, true}, {8, false, false}, {800, false, false},
      {9, false, false}, {900, false, false}, {10, false, false}, {1000, false, false},  // a restore is no backup
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_process_running(c.id, db), c.by_runner) << c.id;
    EXPECT_EQ(is_process_with_main_id_running(c.id, db), c.by_main_runner) << c.id;
  }

  delete_all_stopped_process(db);
  EXPECT_EQ(recorded_pids(), (std::set<std::int64_t>{job.pid()}));  // both rows of the live job stay
  EXPECT_EQ(db.get_all_process().size(), 2u);
}

// With the table gone both lookups hit a database error. The one by main id turns it into false,
// while the one by runner id lets the exception reach its caller.
TEST_F(ProcessRegistryTest, MainIdCheckAnswersFalseWhenTheDatabaseFails) {
  db.execute("DROP TABLE Process");
  EXPECT_FALSE(is_process_with_main_id_running(700, db));
  EXPECT_THROW(is_process_running(7, db), std::exception);
}

// nobody's uid on Debian; any unprivileged uid would do.
constexpr uid_t kUnprivileged = 65534;

TEST_F(ProcessRegistryTest, OnlyARootRunStartedBeforeItsRowIsRunningOrKilled) {
  ChildProcess run = titled_sleeper("Dorvex-job-1-service");
  // Another user's program that copied a run's title.
  ChildProcess impostor = titled_sleeper("Dorvex-job-2-service", kUnprivileged);
  // A root process with the title that got a recorded PID after the row was written.
  ChildProcess late = titled_sleeper("Dorvex-job-3-service");
  // Confirms the setup: the title is just like a real run's and only the user differs, so the
  // rejection below can come from nothing but the owner.
  ASSERT_EQ(read_process_title(impostor.pid()), "Dorvex-job-2-service");
  ASSERT_EQ(read_process_identity(impostor.pid())->effective_uid, kUnprivileged);

  db.add_process(run.pid(), 1, 100, process_types::BACKUP);
  db.add_process(impostor.pid(), 2, 200, process_types::BACKUP);
  db.add_process(late.pid(), 3, 300, process_types::BACKUP);
  // The process started just now, so a row dated a minute back is older than it, as when a PID is
  // given out again. A full minute is well clear of the rounding in measured start times.
  const DateTime minute_ago = local_from_time_point(std::chrono::system_clock::now() - std::chrono::minutes(1));
  db.execute("UPDATE Process SET CreatedAt = ? WHERE RunnerId = 3", {format_bound(minute_ago)});

  struct Case {
    std::int64_t id;
    const ChildProcess& process;
    bool ours;
  };
  const Case cases[] = {{1, run, true}, {2, impostor, false}, {3, late, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_process_running(c.id, db), c.ours) << c.id;
    EXPECT_EQ(is_process_with_main_id_running(c.id * 100, db), c.ours) << c.id;
  }
  // Taken before the cleanup, which deletes the rows of the impostor and the late process;
  // stopping is tried on those rows too.
  const std::vector<Row> rows = db.get_all_process();
  delete_all_stopped_process(db);
  EXPECT_EQ(recorded_pids(), (std::set<std::int64_t>{run.pid()}));

  for (const auto& c : cases) {
    const Row& row = *std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.integer("RunnerId") == c.id; });
    EXPECT_EQ(stop_registered_run(row, std::chrono::seconds(5)), c.ours ? RunStop::stopped : RunStop::not_ours) << c.id;
    // A refused stop must also leave the process untouched, so both outsiders have to be alive
    // afterwards.
    if (!c.ours) {
      EXPECT_TRUE(is_process_alive(c.process.pid())) << c.id;
    }
  }
  // 137 shows that SIGKILL ended the run. The child is reaped only here, so the stop above had to
  // accept an ended but unreaped process as stopped.
  EXPECT_EQ(run.wait(), 128 + SIGKILL);
}

TEST(ProcessIdentityTest, OwnerAndStartOfAProcess) {
  const auto before = std::chrono::system_clock::now();
  ChildProcess child = titled_sleeper("identity", kUnprivileged);
  auto identity = read_process_identity(child.pid());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->real_uid, kUnprivileged);
  EXPECT_EQ(identity->effective_uid, kUnprivileged);
  EXPECT_FALSE(identity->ended);
  // Boot time is whole seconds and the start is counted in ticks: within a second or so.
  EXPECT_GT(identity->started, before - std::chrono::seconds(2));
  EXPECT_LT(identity->started, std::chrono::system_clock::now() + std::chrono::seconds(1));

  // The tests themselves must run as root, which is also what lets a sleeper be started under
  // another uid.
  EXPECT_EQ(read_process_identity(::getpid())->effective_uid, 0u);
  ::kill(child.pid(), SIGKILL);
  while (is_process_alive(child.pid())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // An ended child keeps its process entry until the parent waits for it, so its identity can
  // still be read and the ended flag is what tells it from a live one. After wait() nothing is
  // left to read.
  EXPECT_TRUE(read_process_identity(child.pid())->ended);  // a zombie until reaped
  child.wait();
  EXPECT_EQ(read_process_identity(child.pid()), std::nullopt);
  EXPECT_EQ(read_process_identity(0), std::nullopt);
}

}  // namespace
}  // namespace dorvex
