// Removal of recorded service messages: all of them when the daemon starts (a message recorded
// but never answered is otherwise never handled again), and, every half hour, those whose answer
// was accepted more than a day ago.
#pragma once

#include "daemon/client_events.h"
#include "util/clock.h"

namespace dorvex {

class LocalDB;

// Never raises: a failure is reported as a client error ("Error deleting old messages: '...'").
void remove_old_messages(LocalDB& db, ClientEvents& events, bool only_ended, Clock& clock = system_clock_instance());

}  // namespace dorvex
