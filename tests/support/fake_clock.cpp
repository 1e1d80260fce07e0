#include "support/fake_clock.h"

namespace dorvex::testing {

std::chrono::steady_clock::time_point InstantClock::now() { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point InstantClock::wall_now() { return std::chrono::system_clock::now() + shift; }

void InstantClock::sleep_for(std::chrono::milliseconds duration) { sleeps.push_back(duration); }

}  // namespace dorvex::testing
