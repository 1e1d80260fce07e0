/*
 * Checks which message records remove_old_messages deletes and how it reports a failure. The
 * fixture stores four messages: 1 has no end time, and 2, 3 and 4 ended 23 hours, 25 hours and 30
 * days before the fake present. Each test makes one call and compares the ids left in the table,
 * the recorded events or both.
 */
#include "daemon/old_messages.h"

#include <gtest/gtest.h>

#include <set>

#include "daemon/daemon_fakes.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

class OldMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.create_db_tables_and_update_db_version();
    for (std::int64_t id : {1, 2, 3, 4}) db.add_message(id);
    set_end(2, 23);
    set_end(3, 25);
    set_end(4, 24 * 30);
  }
  void set_end(std::int64_t id, int hours_ago) {
    auto when = clock.wall_now() - std::chrono::hours(hours_ago);
    db.execute("UPDATE Message SET EndAt = ? WHERE MessageId = ?", {format_full(local_from_time_point(when)), id});
  }
  std::set<std::int64_t> remaining() {
    std::set<std::int64_t> ids;
    // No result from get_messages counts as no rows, so an emptied table gives an empty set.
    if (auto rows = db.get_messages()) {
      for (const Row& row : *rows) ids.insert(*row.integer("MessageId"));
    }
    return ids;
  }

  testing::TempAppDir app;
  LocalDB db;
  testing::FakeClock clock;
  testing::RecordingEvents events;
};

TEST_F(OldMessagesTest, OnlyEndedRemovesAnswersOlderThanADay) {
  remove_old_messages(db, events, /*only_ended=*/true, clock);
  EXPECT_EQ(remaining(), (std::set<std::int64_t>{1, 2}));  // 1 never answered, 2 answered 23 hours ago
  EXPECT_TRUE(events.events.empty());
}

TEST_F(OldMessagesTest, AtStartEveryRecordGoes) {
  // Without only_ended neither age nor a missing end time protects a record: message 1 goes too.
  remove_old_messages(db, events, /*only_ended=*/false, clock);
  EXPECT_TRUE(remaining().empty());
}

TEST_F(OldMessagesTest, UnreadableTimeIsReportedNotRaised) {
  db.execute("UPDATE Message SET EndAt = 'soon' WHERE MessageId = 1");
  remove_old_messages(db, events, /*only_ended=*/true, clock);
  // The call returns normally and the parse error appears only as the text of one event.
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].event, ClientEvent::TraceClientError);
  EXPECT_EQ(events.events[0].text, "Error deleting old messages: 'Failed to convert soon to date: Unknow format.'");
}

}  // namespace
}  // namespace dorvex
