// One private database or storage server per test process, for tests that need a server but not a fresh one:
// the first test that asks starts it, the following tests of the process reuse it, and it stops
// when the process ends. Tests that share it keep to databases of their own names and leave the
// server's global settings alone. A forked child that exits never stops the parent's server.
// Throws as the server's constructor does when it does not come up (the next caller tries again).
#pragma once

#include "support/azurite_server.h"
#include "support/real_servers.h"

namespace dorvex::testing {

PostgresServer& shared_postgres();
AzuriteServer& shared_azurite();

}  // namespace dorvex::testing
