// The connection watchdog's pass, run by the daemon's watchdog loop: tests every connection a job
// uses (once each, whatever the number of jobs) through the DBMS facade, each test bounded in
// time, stores its availability (0 up, 1 down) and sends the service the connections whose state
// is new or changed, in one call. Nothing without a registered agent. A rejected notification
// raises FAILED_CHECK_DBMS_CONNECTION_STATE (the states stay stored, so the same change is not
// sent twice). Dates come from clock.
#pragma once

#include "platform/subprocess.h"
#include "util/clock.h"

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

void check_dbms_connections(LocalDB& local_db, RemoteServerRequest& service, Clock& clock,
                            ProcessRunner& runner = default_process_runner());

}  // namespace dorvex
