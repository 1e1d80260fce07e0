// The chain of backups as the service describes it: the copy on the message's destination is
// chosen, the chain is ordered full first, and names that would leave their folder are refused
// before anything is downloaded.
#include "restore/restore_chain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace dorvex {
namespace {

using nlohmann::json;

// Hand-written JSON chains go through prepare_backup_objects with destination 5, and the result or
// the refusal is checked; no server or stored file is involved. The helpers nest as the service's
// data does: a backup holds its copies, and a copy holds its file list. The prepared chain is then
// reduced to one file name per backup, so that its order can be compared as a plain list. Refusals
// are expected as Error exceptions whose text names the cause.
json copy(std::int64_t destination, int type, const std::string& file, const std::string& folder = "/db") {
  return {{"DestinationId", destination},
          {"ObjectType", type},
          {"ObjectName", "shop"},
          {"Folder", folder},
          {"ObjectFileInfos", json::array({{{"FileName", file}, {"OutId", nullptr}}})}};
}

json backup(std::vector<json> copies) { return {{"BackupObjects", copies}}; }

// Uses at(0), so a prepared backup that lost its files throws and fails the test instead of
// reading past the end.
std::vector<std::string> first_files(const std::vector<ChainBackup>& chain) {
  std::vector<std::string> names;
  for (const ChainBackup& item : chain) names.push_back(item.files.at(0).file_name);
  return names;
}

// The sort has to be stable: types 5, 3, 1, 3, 2 become 1, 2, 3, 3, 5, and log-a.zip stays ahead
// of log-b.zip. The full backup also has three copies: the one on destination 9 is passed over,
// and of the two on 5 the first, full.zip, is taken.
TEST(RestoreChainTest, TakesTheCopyOnTheMessagesDestinationAndOrdersByTypeKeepingTheServiceOrder) {
  // Incremental 5, logs 3, differential 2, full 1, given out of order; the two logs keep theirs.
  const json chain = json::array({backup({copy(5, 5, "inc.zip")}),
                                  backup({copy(5, 3, "log-a.zip")}),
                                  backup({copy(9, 1, "full-elsewhere.zip"), copy(5, 1, "full.zip"),
                                          copy(5, 1, "full-second-copy.zip")}),
                                  backup({copy(5, 3, "log-b.zip")}),
                                  backup({copy(5, 2, "diff.zip")})});
  const std::vector<ChainBackup> prepared = prepare_backup_objects(chain, 5);
  EXPECT_EQ((std::vector<std::string>{"full.zip", "diff.zip", "log-a.zip", "log-b.zip", "inc.zip"}),
            first_files(prepared));
  EXPECT_EQ(1, prepared[0].object_type);
  EXPECT_EQ("/db", prepared[0].folder);
  // The copy has no password key, and that must stay distinguishable from an empty password.
  EXPECT_FALSE(prepared[0].password.has_value());
}

TEST(RestoreChainTest, ReadsTheCopysPasswordAndOutIds) {
  json item = copy(5, 1, "full.zip");
  item["password"] = "own secret";
  // The service may send OutId as text or as a number; both end up as text, so 77 is read as "77".
  item["ObjectFileInfos"] = json::array({{{"FileName", "a.zip00"}, {"OutId", "id-1"}},
                                         {{"FileName", "a.zip01"}, {"OutId", 77}}});
  const std::vector<ChainBackup> prepared = prepare_backup_objects(json::array({backup({item})}), 5);
  ASSERT_EQ(1u, prepared.size());
  EXPECT_EQ(std::optional<std::string>("own secret"), prepared[0].password);
  ASSERT_EQ(2u, prepared[0].files.size());
  EXPECT_EQ(std::optional<std::string>("id-1"), prepared[0].files[0].out_id);
  EXPECT_EQ(std::optional<std::string>("77"), prepared[0].files[1].out_id);
}

TEST(RestoreChainTest, RefusesChainsItCannotRestoreSafely) {
  struct Case {
    const char* what;
    json chain;
    const char* message_part;
  };
  // In the first case the full backup is usable, yet one log found only on destination 9 refuses
  // the whole chain. The "no array" case passes an object where the list of backups is expected.
  const Case cases[] = {
      {"a backup without a copy on the destination",
       json::array({backup({copy(5, 1, "full.zip")}), backup({copy(9, 3, "log.zip")})}),
       "Destination in message and Destination in backups object not equeles"},
      {"a file name that climbs", json::array({backup({copy(5, 1, "../../etc/cron.d/x")})}), "../../etc/cron.d/x"},
      {"an absolute file name", json::array({backup({copy(5, 1, "/etc/passwd")})}), "/etc/passwd"},
      {"a folder that climbs", json::array({backup({copy(5, 1, "full.zip", "/db/../../root")})}), "/db/../../root"},
      {"no array", json{{"BackupObjects", json::array()}}, "Data"},
      {"a copy without its files", json::array({backup({json{{"DestinationId", 5}, {"ObjectType", 1},
                                                              {"ObjectName", "shop"}}})}),
       "ObjectFileInfos"},
  };
  for (const Case& c : cases) {
    try {
      prepare_backup_objects(c.chain, 5);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace dorvex
