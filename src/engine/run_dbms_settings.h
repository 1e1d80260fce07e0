// The one place a backup run hands its state to the DBMS facade: the facade reads the run's
// connection, options and scripts' inputs (the backup type, whether the run has failed so far)
// from one set of typed settings.
#pragma once

#include "dbms/dbms_settings.h"

namespace dorvex {

class Job;

// The settings read from the run's record, with the backup type and error count the run has now.
DbmsSettings dbms_settings_of(const Job& job);

}  // namespace dorvex
