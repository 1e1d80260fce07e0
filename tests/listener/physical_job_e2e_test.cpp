// A physical backup job from the service: the connection is kept for XtraBackup (mariabackup
// here), the server runs under a stand-in for the MySQL service, and its data folder and the
// old-data folder are the test's own. The service's run makes the full backup, the program's
// incremental runs continue it from the kept copy, and a restore the service orders of the last
// one brings back exactly its data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_job_fixture.h"
#include "store/local_db.h"

namespace dorvex {
namespace {

using testing::json;
namespace fs = std::filesystem;
namespace t = message_types;

class PhysicalJobEndToEnd : public testing::RunJobEndToEnd {
 protected:
  PhysicalJobEndToEnd() {
    server_options.service_controlled = true;
    backup_util = "xtrabackup";
  }
  void SetUp() override {
    if (auto reason = testing::skip_reason_without({"mariabackup"}); !reason.empty()) GTEST_SKIP() << reason;
    RunJobEndToEnd::SetUp();
    if (IsSkipped()) return;
    json deployment = json::object();
    if (fs::exists(agent->app.file("deployment.json"))) deployment = json::parse(agent->app.read_file("deployment.json"));
    deployment["mysql_service_command"] = server->service_command();
    deployment["mysql_old_data_folder"] = agent->app.path() + "mysql.old/";
    agent->app.write_file("deployment.json", deployment.dump());
    LocalDB db;
    db.update_agent_utils_path(agent->agent_key,
                               json{{"mysql-path", "/usr/bin/mysql"}, {"mysql-lib", server->data_dir() + "/"}});
  }
};

TEST_F(PhysicalJobEndToEnd, FullAndIncrementalPhysicalBackupsRestoreTheLastState) {
  save_job(9, "physical", {"shop"}, "<JobScripts/>", full_and_incremental_schedule());
  run_full_then_incrementals(9, {"INSERT INTO items VALUES (3, 'marker-fig'); UPDATE items SET name = 'marker-pear2' WHERE id = 2;",
                                 "DELETE FROM items WHERE id = 1; INSERT INTO items VALUES (4, 'marker-kiwi');"});
  if (HasFatalFailure()) return;
  const std::string expected = server->sql("SELECT id, name FROM items ORDER BY id", "shop");
  server->sql("INSERT INTO shop.items VALUES (99, 'after the last backup'); UPDATE shop.items SET name = 'x'");

  const auto [types, last] = reported_objects();
  ASSERT_EQ(types, (std::vector<std::int64_t>{1, 5, 5})) << agent->emulator.objects().dump();
  // Only the last backup's copy stays in the working folder.
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(agent->work_dir))
    if (entry.path().filename().string().rfind("shop", 0) == 0) kept.push_back(entry.path().filename().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with("inc")) << kept[0];

  const std::vector<json> answers = handle(*agent, t::RESTORE_BACKUP, restore_order(last, "shop"));
  EXPECT_EQ(answers, std::vector<json>{ServerMessage::success_answer()});
  EXPECT_EQ(server->sql("SELECT id, name FROM items ORDER BY id", "shop"), expected) << refused_calls();
  const json ends = agent->emulator.calls("EndRestore");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].at("body").at("Status"), 6) << ends[0].dump();
  EXPECT_TRUE(fs::exists(agent->app.path() + "mysql.old/shop/items.frm"));
}

}  // namespace
}  // namespace dorvex
