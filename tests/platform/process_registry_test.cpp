#include "platform/process_registry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "core/definitions.h"
#include "platform/titled_sleeper.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

class ProcessRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { db.create_db_tables_and_update_db_version(); }

  std::set<std::int64_t> recorded_pids() {
    std::set<std::int64_t> pids;
    for (const Row& row : db.get_all_process()) pids.insert(*row.integer("Pid"));
    return pids;
  }

  testing::TempAppDir app;
  LocalDB db;
};

TEST_F(ProcessRegistryTest, RunningMeansAServiceTitledProcessOfABackupRow) {
  ChildProcess job = titled_sleeper("Dorvex-job-7-service");
  ChildProcess foreign = titled_sleeper("postgres: writer");
  ChildProcess ended = titled_sleeper("Dorvex-job-9-service");
  const pid_t ended_pid = ended.pid();
  ::kill(ended_pid, SIGKILL);
  ended.wait();

  db.add_process(job.pid(), 7, 700, process_types::BACKUP);
  db.add_process(foreign.pid(), 8, 800, process_types::BACKUP);  // PID reused by another program
  db.add_process(ended_pid, 9, 900, process_types::BACKUP);
  db.add_process(job.pid(), 10, 1000, process_types::RESTORE_BACKUP);

  struct Case {
    std::int64_t id;
    bool by_runner;
    bool by_main_runner;
  };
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

TEST_F(ProcessRegistryTest, MainIdCheckAnswersFalseWhenTheDatabaseFails) {
  db.execute("DROP TABLE Process");
  EXPECT_FALSE(is_process_with_main_id_running(700, db));
  EXPECT_THROW(is_process_running(7, db), std::exception);
}

}  // namespace
}  // namespace dorvex
