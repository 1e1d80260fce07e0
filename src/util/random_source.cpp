/*
 * Turns bytes from getrandom into whole numbers spread evenly over a closed range. Each draw fills
 * eight bytes, is repeated while it lies past the last whole block of the range, and is then
 * reduced by remainder and moved up from low. The shared source is built on first use and holds no
 * state of its own.
 */
#include "util/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

class SystemRandomSource : public RandomSource {
 public:
  std::int64_t between(std::int64_t low, std::int64_t high) override {
    if (high <= low) return low;
    // Subtracting as unsigned gives the true width even where high - low would overflow a signed
    // value.
    auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    // The full 64-bit width is handled apart, since span + 1 would wrap to 0 and the remainder
    // would divide by zero.
    if (span == std::numeric_limits<std::uint64_t>::max()) return static_cast<std::int64_t>(next());
    std::uint64_t range = span + 1;
    // Rejection keeps every value equally likely: drop draws from the incomplete last block.
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
    std::uint64_t draw;
    do {
      draw = next();
    } while (draw >= limit);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + draw % range);
  }

 private:
  static std::uint64_t next() {
    std::uint64_t value = 0;
    fill_random_bytes({reinterpret_cast<unsigned char*>(&value), sizeof value});
    return value;
  }
};

}  // namespace

RandomSource& system_random_source() {
  static SystemRandomSource source;
  return source;
}

void fill_random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(app_output("NO_RANDOM_BYTES", std::strerror(errno)));
    }
    // getrandom may deliver fewer bytes than asked for, so the next call continues behind them.
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace dorvex
