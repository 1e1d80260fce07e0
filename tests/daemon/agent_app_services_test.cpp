// The daemon's own tasks talk to the service through the service client the daemon was given,
// never through a client of their own.
#include "daemon/agent_app_services.h"

#include <gtest/gtest.h>

#include "daemon/daemon_fakes.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/counting_transport.h"
#include "support/loopback_port.h"
#include "support/registered_agent.h"
#include "support/server_connections.h"

namespace dorvex {
namespace {

TEST(AgentAppServicesTest, TheConnectionWatchdogReportsThroughTheDaemonsServiceClient) {
  testing::RegisteredAgent agent;
  LocalDB db;
  // A connection nobody answers on: the watchdog reports it down.
  db.add_connection(testing::tcp_connection("mariadb", testing::free_loopback_port(), "u", "p", 55, "gone db"));
  db.execute("INSERT INTO Job (JobId, JobName, IsScheduled, JobCredentialsId) VALUES (1, 'a', 0, 55)");

  testing::CountingTransport transport;
  ServiceClientSeams client_seams;
  client_seams.transport = &transport;
  RemoteServerRequest client(client_seams);
  ServerMessageSeams seams = agent.seams();
  seams.service = &client;
  testing::RecordingEvents events;
  AgentAppServices services(events, agent.clock, seams);
  services.check_dbms_connections();

  ASSERT_EQ(agent.emulator.dbms_states().size(), 1u);
  EXPECT_EQ(transport.sent, 1);
}

}  // namespace
}  // namespace dorvex
