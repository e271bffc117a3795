#pragma once

#include <cstdint>

namespace dz {

// Reseeds the process-wide pseudo-random generator; safe from any thread.
void SeedRandom(uint64_t seed);

// Draws a uniformly distributed integer in [lo, hi] (lo <= hi) from the
// process-wide generator; safe from any thread.
int64_t RandomInt(int64_t lo, int64_t hi);

}  // namespace dz
