#include "workspace/journal/spread_hash.h"

#include <gtest/gtest.h>

#include <random>

#include "cas/blake3.h"
#include "platform/bytes.h"

namespace tarnel::workspace::journal {
namespace {

// Spread over threads, the hash must still be BLAKE3's: lengths on and
// around chunk and tree boundaries, where a carried or short last chunk
// would go wrong, on thread counts that split the chunks unevenly.
TEST(SpreadHash, GivesWhatOneThreadGives) {
  std::mt19937 random(7);
  platform::Bytes input(5 * 1024 * 1024 + 3000);
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  const std::size_t mib = 1 << 20;
  const std::size_t lengths[] = {0,           1,           1024,        mib - 1,         mib,
                                 mib + 1,     mib + 1023,  mib + 1024,  mib + 1025,      2 * mib,
                                 3 * mib + 7, 4 * mib,     4 * mib + 1, input.size()};
  for (std::size_t length : lengths) {
    const auto piece = std::span(input).first(length);
    const cas::Hash32 expected = cas::blake3::domain_hash("tarnel.test.spread", piece);
    for (unsigned threads : {1u, 2u, 3u, 7u, 64u}) {
      EXPECT_EQ(spread_domain_hash("tarnel.test.spread", piece, threads), expected)
          << length << " bytes on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tarnel::workspace::journal
