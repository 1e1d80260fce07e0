// Randomness from the operating system's generator (getrandom), fit for names, identifiers and
// nonces, behind an interface where tests need to choose the numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dorvex {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A whole number in [low, high], both included, uniformly; low <= high.
  virtual std::int64_t between(std::int64_t low, std::int64_t high) = 0;
};

// The RandomSource over the system generator.
RandomSource& system_random_source();

// Fills out with random bytes from the system generator. Throws Error when it cannot.
void fill_random_bytes(std::span<unsigned char> out);

}  // namespace dorvex
