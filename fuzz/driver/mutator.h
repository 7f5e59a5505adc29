// How the driver makes new inputs without coverage to guide it: libFuzzer's
// kinds of change, drawn from a seeded PRNG so that -seed repeats a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inputs.h"

namespace tarnel::fuzz::driver {

// splitmix64: tiny, and good enough to pick mutations. Meets the uniform
// random bit generator's needs so that std::shuffle takes it.
class Rng {
 public:
  using result_type = std::uint64_t;

  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool coin() { return next() & 1; }
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() { return next(); }

 private:
  std::uint64_t state_;
};

// Changes an input in place, never past max_len. `others` gives the inputs
// to splice with; the mutator keeps references to both, so they must
// outlive it, and `others` may grow between calls.
class Mutator {
 public:
  Mutator(Rng& rng, const std::vector<const Bytes*>& others) : rng_(rng), others_(others) {}

  void mutate(Bytes& data, std::size_t max_len);

 private:
  bool apply(std::size_t kind, Bytes& d, std::size_t max_len);
  bool erase_range(Bytes& d);
  bool insert_byte(Bytes& d, std::size_t room);
  bool insert_run(Bytes& d, std::size_t room);
  bool change_byte(Bytes& d);
  bool flip_bit(Bytes& d);
  bool shuffle_bytes(Bytes& d);
  bool change_ascii_integer(Bytes& d, std::size_t max_len);
  bool change_binary_integer(Bytes& d);
  bool put_interesting(Bytes& d, std::size_t room);
  bool copy_part(Bytes& d, std::size_t room);
  bool cross_over(Bytes& d, std::size_t max_len);
  bool truncate(Bytes& d);
  bool duplicate_range(Bytes& d, std::size_t room);
  int pick_width(std::size_t size);

  Rng& rng_;
  const std::vector<const Bytes*>& others_;
};

}  // namespace tarnel::fuzz::driver
