// Feeds arbitrary text to the schedule document reader and, for every document it accepts, asks
// the scheduler's decisions at a few instants: whether a type is due and whether a start is near.
// Bad documents, month days and intervals must end in an Error, never in a crash, an overflow or
// a division by zero. The first eight bytes pick the instant, the rest is the document.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/errors.h"
#include "scheduler/schedule_decision.h"
#include "scheduler/schedule_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::int64_t offset = 0;
  std::memcpy(&offset, data, sizeof offset);
  std::string_view document(reinterpret_cast<const char*>(data + 8), size - 8);
  // Instants within about 150 years of 2026, where a real clock can be.
  const std::int64_t now = 1'797'000'000'000 + offset % (4'700'000'000'000LL);
  try {
    const dorvex::Schedule schedule = dorvex::parse_job_schedule_settings(document);
    for (std::int64_t step : {0LL, 59'999LL, 86'400'000LL}) {
      try {
        (void)dorvex::due_backup_type(schedule, now + step);
        (void)dorvex::is_job_run_soon(schedule, now + step);
      } catch (const dorvex::Error&) {
      }
    }
  } catch (const dorvex::Error&) {
  }
  return 0;
}
