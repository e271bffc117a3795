/*
 * One lazily built 64-bit Mersenne Twister behind a mutex serves the whole process; until
 * SeedRandom runs, it starts from the engine's fixed default seed, so runs repeat the same
 * numbers.
 */
#include "base/random.h"

#include <mutex>
#include <random>

namespace dz {
namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine;
};

Generator& Process() {
  static Generator generator;
  return generator;
}

}  // namespace

void SeedRandom(uint64_t seed) {
  Generator& g = Process();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.engine.seed(seed);
}

int64_t RandomInt(int64_t lo, int64_t hi) {
  Generator& g = Process();
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  std::lock_guard<std::mutex> lock(g.mutex);
  return dist(g.engine);
}

}  // namespace dz
