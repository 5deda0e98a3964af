// Small deterministic random streams (SplitMix64) for the sandbox's
// generated data. Not thread-safe: each user owns its stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class SandboxRandom {
 public:
  explicit SandboxRandom(uint64_t state) : state_(state) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); 0 when n <= 0.
  int64_t Below(int64_t n) {
    return n <= 0 ? 0 : static_cast<int64_t>(Next() % static_cast<uint64_t>(n));
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  template <class T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

// Derives an independent stream state from a state and a key.
inline uint64_t MixSeed(uint64_t a, uint64_t b) {
  return SandboxRandom(a ^ (b * 0xD6E8FEB86659FD93ull)).Next();
}

}  // namespace velmora
