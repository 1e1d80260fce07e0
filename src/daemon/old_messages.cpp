/*
 * Deletes recorded messages row by row, with or without an age test, inside one logged call whose
 * failures end as a client event.
 */
#include "daemon/old_messages.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "store/local_db.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {

void remove_old_messages(LocalDB& db, ClientEvents& events, bool only_ended, Clock& clock) {
  try {
    log_call(LogContract::ModuleMethod, "remove_old_messages", [&] {
      auto messages = db.get_messages();
      if (!messages) return;
      // The cutoff is 24 hours back on the local wall clock, compared with EndAt as naive time.
      const std::int64_t day_ago = naive_microseconds(local_now(clock)) - 24LL * 3600 * 1000000;
      for (const Row& message : *messages) {
        auto id = message.integer("MessageId");
        if (!id) continue;
        if (only_ended) {
          auto end_text = message.text("EndAt");
          if (!end_text || end_text->empty()) continue;
          auto end = parse_known_date_time(*end_text);
          // One unreadable EndAt ends the pass: the rows after it are not looked at in this call.
          if (!end) throw Error(app_output("FAILED_CONVERT_TO_DATE", *end_text, app_output("UNKNOWN_DATE_FORMAT")));
          // An end exactly 24 hours old is still kept.
          if (naive_microseconds(*end) >= day_ago) continue;
        }
        db.remove_message(*id);
      }
    }, only_ended);
  } catch (const std::exception& error) {
    events.send(ClientEvent::TraceClientError, app_output("ERROR_DELETING_OLD_MESSAGES", error.what()), "");
  }
}

}  // namespace dorvex
