// Sets TZ for the lifetime of a test and restores the previous value afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvex::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The zone database must be installed (package tzdata), or zone names silently mean UTC.
inline void require_zone_database() {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/America/St_Johns"))
      << "the tzdata package is missing";
}

}  // namespace dorvex::testing
