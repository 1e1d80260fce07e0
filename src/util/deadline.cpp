/*
 * One process-wide deadline is tightened when a scope starts and put back when it ends, and the
 * free functions read it. Scopes must end in the reverse order of their creation, because each
 * restores the value it saved.
 */
#include "util/deadline.h"

#include <algorithm>

#include "core/errors.h"

namespace dorvex {

namespace {
std::optional<Deadline> g_deadline;
}

DeadlineScope::DeadlineScope(std::chrono::milliseconds time_out)
    : deadline_(std::chrono::steady_clock::now() + time_out), previous_(g_deadline) {
  // An inner scope can only shorten the limit: 10 s asked for inside 5 s stays at 5 s.
  g_deadline = previous_ ? std::min(*previous_, deadline_) : deadline_;
}

DeadlineScope::~DeadlineScope() { g_deadline = previous_; }

bool DeadlineScope::expired() const { return std::chrono::steady_clock::now() >= deadline_; }

std::optional<Deadline> current_deadline() { return g_deadline; }

std::optional<std::chrono::milliseconds> remaining_time() {
  if (!g_deadline) return std::nullopt;
  // Rounded up: a wait bounded by this must not wake just before the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*g_deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void check_deadline() {
  if (g_deadline && std::chrono::steady_clock::now() >= *g_deadline) throw TimeoutError();
}

}  // namespace dorvex
