// What a run starts from: the seeds under the folders it is given, or the
// files it is given alone, which it replays and then stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::fuzz::driver {

using Bytes = std::vector<std::uint8_t>;

struct Inputs {
  std::vector<Bytes> seeds;
  std::vector<std::string> replay;  // files named alone, one for each seed when any
};

// Every file under each folder is a seed, smallest first; a file named
// alone makes the run a replay of the files, in name order, as libFuzzer's.
// Nothing when a path is neither, or a file cannot be read (said on stderr).
std::optional<Inputs> gather(const std::vector<std::string>& paths);

std::size_t largest_size(const std::vector<Bytes>& seeds);

// The longest input a mutation makes when -max_len is not given.
std::size_t default_max_len(const std::vector<Bytes>& seeds);

// The most any input is made to hold: the shared copy of the input in
// flight is this large.
inline constexpr std::size_t kMaxMaxLen = 1 << 20;

}  // namespace tarnel::fuzz::driver
