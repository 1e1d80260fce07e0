// Several processes on one file at once: no lock error ever reaches a caller, no row is lost, a
// message id is recorded once, and a lock held past the busy time-out is waited out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "store/local_db.h"
#include "store/process_connection.h"
#include "store/store_test_support.h"
#include "util/deadline.h"

namespace dorvex {
namespace {

using testing::child_succeeded;
using testing::dump;
using testing::fork_child;

class BusyTimeout {
 public:
  explicit BusyTimeout(int ms) { set_busy_timeout(ms); }
  ~BusyTimeout() { set_busy_timeout(BUSY_TIMEOUT_MS); }
};

// A pipe a child writes one byte to once it holds the write lock.
class Signal {
 public:
  Signal() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  ~Signal() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void notify() { (void)!write(fds_[1], "x", 1); }
  void wait() {
    char c;
    (void)!read(fds_[0], &c, 1);
  }

 private:
  int fds_[2];
};

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.create_db_tables_and_update_db_version();
    run = db.add_backup(1, "FULL", std::nullopt).backup_last_row_id;
  }
  void TearDown() override { db.close_connection(); }

  testing::TempAppDir app;
  LocalDB db;
  std::int64_t run = 0;
};

// Both with SQLite's own wait and with a 1 ms one, where nearly every conflict reaches the
// store's retry loop.
TEST_F(ConcurrencyTest, TwoProcessesWritingAtOnceLoseNoRowAndSeeNoLockError) {
  constexpr int kRecords = 300;
  for (int busy_ms : {BUSY_TIMEOUT_MS, 1}) {
    SCOPED_TRACE(busy_ms);
    db.execute("DELETE FROM BackupLog");
    db.execute("DELETE FROM BackupLogParam");
    auto writer = [&](const std::string& who) {
      return [&, who] {
        set_busy_timeout(busy_ms);
        LocalDB mine;
        for (int i = 0; i < kRecords; ++i) {
          auto id = mine.add_backup_log(run, "ACTION", 2, who + std::to_string(i));
          Row params;
          params.set("who", who);
          params.set("index", std::int64_t{i});
          params.set("path", std::string("/var/backups/") + who);
          mine.add_backup_log_params(id, params);
        }
      };
    };
    pid_t first = fork_child(writer("a"));
    pid_t second = fork_child(writer("b"));
    EXPECT_TRUE(child_succeeded(first));
    EXPECT_TRUE(child_succeeded(second));

    EXPECT_EQ(dump(db, "SELECT substr(BackupLogKey, 1, 1), count(*), count(DISTINCT BackupLogKey) FROM BackupLog "
                       "GROUP BY 1 ORDER BY 1"),
              "a|300|300\nb|300|300");
    EXPECT_EQ(dump(db, "SELECT count(*) FROM BackupLogParam"), "1800");
    // Every record has its own three parameters, written by its own process.
    EXPECT_EQ(dump(db, "SELECT count(*) FROM BackupLog l WHERE (SELECT count(*) FROM BackupLogParam p "
                       "WHERE p.BackupLogId = l.Id AND p.ParamValue = substr(l.BackupLogKey, 1, 1)) != 1"),
              "0");
  }
}

TEST_F(ConcurrencyTest, MessageIdIsRecordedOnceWhenTwoProcessesRace) {
  constexpr int kMessages = 300;
  testing::TempDir out;
  for (int busy_ms : {BUSY_TIMEOUT_MS, 1}) {
    SCOPED_TRACE(busy_ms);
    db.execute("DELETE FROM Message");
    auto claimer = [&](const std::string& file) {
      return [&, file] {
        set_busy_timeout(busy_ms);
        LocalDB mine;
        std::ofstream won(file);
        for (int id = 1; id <= kMessages; ++id) {
          if (mine.add_message_if_not_exists(id)) won << id << "\n";
        }
      };
    };
    pid_t first = fork_child(claimer(out.path() + "a"));
    pid_t second = fork_child(claimer(out.path() + "b"));
    ASSERT_TRUE(child_succeeded(first));
    ASSERT_TRUE(child_succeeded(second));

    std::multiset<int> claimed;
    for (const char* name : {"a", "b"}) {
      std::ifstream in(out.path() + name);
      for (int id; in >> id;) claimed.insert(id);
    }
    EXPECT_EQ(claimed.size(), static_cast<std::size_t>(kMessages));
    for (int id = 1; id <= kMessages; ++id) EXPECT_EQ(claimed.count(id), 1u) << id;
    EXPECT_EQ(dump(db, "SELECT count(*), count(DISTINCT MessageId) FROM Message"), "300|300");
  }
  EXPECT_FALSE(db.add_message_if_not_exists(1));
  EXPECT_TRUE(db.add_message_if_not_exists(kMessages + 1));
}

// Forks a process that records message 1 inside a write transaction and keeps the write lock
// for `hold`; returns once the lock is held.
pid_t fork_lock_holder(std::chrono::milliseconds hold) {
  Signal locked;
  pid_t holder = fork_child([&] {
    LocalDB mine;
    mine.in_transaction([&] {
      mine.add_message(1);
      locked.notify();
      std::this_thread::sleep_for(hold);
    });
  });
  locked.wait();
  return holder;
}

// Another process keeps the write lock ten times longer than the busy time-out: the write waits
// and succeeds.
TEST_F(ConcurrencyTest, LockHeldPastTheBusyTimeoutIsWaitedOut) {
  BusyTimeout short_wait(50);
  pid_t holder = fork_lock_holder(std::chrono::milliseconds(500));
  auto start = std::chrono::steady_clock::now();
  db.add_process(getpid(), 5, 6, 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(child_succeeded(holder));
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(dump(db, "SELECT count(*) FROM Process"), "1");
  EXPECT_EQ(dump(db, "SELECT count(*) FROM Message"), "1");
}

// A time-limited attempt regains control when its deadline passes while it waits for a lock.
TEST_F(ConcurrencyTest, ExpiredDeadlineEndsTheWaitWithATimeout) {
  BusyTimeout short_wait(20);
  pid_t holder = fork_lock_holder(std::chrono::milliseconds(1500));
  auto start = std::chrono::steady_clock::now();
  {
    DeadlineScope scope(std::chrono::milliseconds(200));
    EXPECT_THROW(db.add_message(2), TimeoutError);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_TRUE(child_succeeded(holder));
  EXPECT_EQ(dump(db, "SELECT MessageId FROM Message"), "1");
}

// The parent's handle is not carried into the child: both go on using the file afterwards.
TEST_F(ConcurrencyTest, ParentAndChildKeepWorkingAcrossForks) {
  db.add_message(1);
  for (int i = 0; i < 3; ++i) {
    pid_t child = fork_child([&] {
      LocalDB mine;
      mine.add_message(100 + i);
      pid_t grandchild = fork_child([&] { LocalDB().add_message(200 + i); });
      if (!child_succeeded(grandchild)) throw Error("grandchild failed");
      mine.add_message(300 + i);
    });
    db.add_message(10 + i);
    EXPECT_TRUE(child_succeeded(child));
  }
  EXPECT_EQ(dump(db, "SELECT group_concat(MessageId) FROM (SELECT MessageId FROM Message ORDER BY MessageId)"),
            "1,10,11,12,100,101,102,200,201,202,300,301,302");
  EXPECT_EQ(dump(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace dorvex
