#include "support/shared_servers.h"

#include <unistd.h>

#include <memory>

namespace dorvex::testing {

namespace {

// Stops the server at the end of the process that started it; a forked copy lets go of it.
template <typename Server>
struct ProcessServer {
  pid_t owner = ::getpid();
  std::unique_ptr<Server> server = std::make_unique<Server>();
  ~ProcessServer() {
    if (::getpid() != owner) static_cast<void>(server.release());
  }
};

}  // namespace

PostgresServer& shared_postgres() {
  static ProcessServer<PostgresServer> shared;
  return *shared.server;
}

AzuriteServer& shared_azurite() {
  static ProcessServer<AzuriteServer> shared;
  return *shared.server;
}

}  // namespace dorvex::testing
