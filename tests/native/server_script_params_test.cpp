/*
 * Checks how saved connection settings become a request that is ready to run. The stored password
 * is decrypted and the tool, arguments, host, port and user are carried over; with SSH switched
 * on, a tunnel has to open before a request is returned. No database tool is started.
 */
#include "native/server_script_params.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

TEST(ServerScriptParams, DecryptsThePasswordAndKeepsHostAndPortWithoutSsh) {
  testing::TempAppDir app;
  ServerScriptParams params;
  params.command = "mysqldump";
  params.request = {"--databases", "--", "x"};
  params.stored_password = *encrypt_string("db pw'$");
  params.port = "3307";
  params.db_host = "db.internal";
  params.db_user = "backup";
  DbRequest r = get_params_to_run_server_script(params);
  EXPECT_EQ(r.host, "db.internal");
  EXPECT_EQ(r.port, "3307");
  EXPECT_EQ(r.user, "backup");
  EXPECT_EQ(r.password, "db pw'$");
  EXPECT_EQ(r.tool, "mysqldump");
  EXPECT_EQ(r.args, params.request);
  EXPECT_FALSE(r.tunnel);

  params.stored_password = "";
  EXPECT_EQ(get_params_to_run_server_script(params).password, "");
  // Text that can't be decrypted must raise an error and not be used as the password as it stands.
  params.stored_password = "not a stored secret";
  EXPECT_THROW(get_params_to_run_server_script(params), Error);
}

TEST(ServerScriptParams, UnreachableSshServerFailsWithTheTunnelMessage) {
  testing::TempAppDir app;
  ServerScriptParams params;
  params.command = "mysql";
  params.port = "3306";
  params.use_ssh = true;
  params.ssh_host = "127.0.0.1";
  params.ssh_port = 1;  // nothing listens there
  params.ssh_user = "u";
  params.db_host = "127.0.0.1";
  try {
    get_params_to_run_server_script(params);
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message names the host and port that were tried, then a colon and a space after which
    // the reason can follow.
    EXPECT_NE(std::string(e.what()).find("Failed to open an SSH tunnel through 127.0.0.1:1: "), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace dorvex
