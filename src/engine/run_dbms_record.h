// The one place a backup run hands its state to the DBMS facade: the facade reads the run's
// connection, options and scripts' inputs (the backup type, whether the run has failed so far)
// from one record.
#pragma once

#include "dbms/dbms_record.h"

namespace dorvex {

class Job;

// The run's record with its error count as it stands now (CountJobErrors).
DbmsRecord dbms_record_of(const Job& job);

}  // namespace dorvex
