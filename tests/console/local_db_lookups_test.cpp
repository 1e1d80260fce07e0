/*
 * Checks the two lookups through which the console reads the local database: the ssh settings of a
 * stored connection and the version of the registered agent. Each test sets up a temporary
 * application directory first, writes rows through LocalDB and reads them back through the lookup.
 * Both lookups answer with an empty result when there is nothing to find.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "console/agent_version.h"
#include "console/stored_connection_lookup.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

TEST(LocalDbLookupsTest, StoredSshSettingsComeFromTheConnectionRow) {
  testing::TempAppDir app;
  LocalDB db;
  db.create_db_tables_and_update_db_version();
  NewConnection connection;
  connection.server_type = "mysql";
  connection.use_ssh = true;
  connection.ssh_host = "bastion";
  connection.ssh_user = "ann";
  connection.ssh_password = "tunnel-pass";
  std::int64_t id = db.add_connection(connection);

  LocalDbConnectionLookup lookup;
  auto ssh = lookup.ssh_settings(std::to_string(id));
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->ssh_host, "bastion");
  EXPECT_EQ(ssh->ssh_user, "ann");
  ASSERT_TRUE(ssh->ssh_password);
  EXPECT_NE(*ssh->ssh_password, "tunnel-pass");  // the stored, encrypted form
  EXPECT_EQ(decrypt_string(*ssh->ssh_password), "tunnel-pass");
  EXPECT_FALSE(lookup.ssh_settings(std::to_string(id + 1)));
  // The id arrives as text, so one that is not a number must give no result, just like an unknown
  // id.
  EXPECT_FALSE(lookup.ssh_settings("3; DROP TABLE Connection"));
}

TEST(LocalDbLookupsTest, VersionComesFromTheRegisteredAgentElseTheProgram) {
  testing::TempAppDir app;
  LocalDbAgentVersionLookup lookup;
  EXPECT_FALSE(lookup.stored_agent_version());
  EXPECT_FALSE(std::filesystem::exists(app.file("dorvex.db")));  // asking must not create the file

  LocalDB db;
  db.create_db_tables_and_update_db_version();
  // The tables exist now but Agent is empty, which must give the same answer as a missing
  // database.
  EXPECT_FALSE(lookup.stored_agent_version());
  db.execute("INSERT INTO Agent (AgentKey, MajorVersion, MinorVersion, PatchVersion) VALUES ('k', 1, 9, 3)");
  auto stored = lookup.stored_agent_version();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->major_version + "." + stored->minor_version + "." + stored->patch_version, "1.9.3");
  // The stored 1.9.3 takes precedence; its 9 differs from the minor version 11 that the
  // registration test expects of the program itself.
  EXPECT_EQ(get_version_record(lookup).minor_version, "9");
}

}  // namespace
}  // namespace dorvex
