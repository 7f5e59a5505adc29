/*
 * Checks the BLAKE3 code against outside references and against itself: the official JSON vectors,
 * the output of the b3sum program, and the portable kernel as the yardstick for the vector ones.
 * Which kernel runs is state shared by the whole process, so a test that forces one must reset it
 * before the next test starts. The parameterised suite does this in SetUp and TearDown, and the
 * free-standing tests use a scope guard or an explicit reset. The streaming tests compare a hasher
 * fed in pieces with a one-shot value computed over the same bytes. Digests are compared as hex
 * text so that a failure prints readable values.
 */
#include "cas/blake3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cas/blake3_impl.h"
#include "cas/blake3_kernels.h"
#include "platform/bytes.h"
#include "support/sample_data.h"
#include "support/test_data.h"
#include "support/scratch_folder.h"

namespace tarnel::cas::blake3 {
namespace {

using testing::hex;

using Bytes = platform::Bytes;

// Rebuilds the input the official vectors are defined over, which is why the file needs to store
// only a length. Since 251 is prime, the pattern never lines up with blocks or chunks: byte 1024
// is 1024 % 251 = 20, so the second chunk starts differently from the first and swapped chunks
// would change the hash.
Bytes counting_input(std::size_t len) {
  Bytes input(len);
  for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

// Views the text in place, without a copy or a length check. The caller must pass at least 32
// characters, and the text must outlive the span.
std::span<const std::uint8_t, 32> as_key(std::string_view text) {
  return std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(text.data()), 32);
}

// --- The official vectors, read with a reader made for that one file. ---

struct VectorCase {
  // Stands in for the message itself, which counting_input regenerates from it.
  std::size_t input_len = 0;
  // Hex text of extended output, longer than a plain digest. The first 64 digits are the ordinary
  // 32-byte hash, and the rest serves the extended-output test. A field the reader could not find
  // is left empty.
  std::string hash;
  std::string keyed_hash;
  std::string derive_key;
};

// The key is used as raw characters, not as hex, so it must be exactly 32 characters long; the
// test asserts this before making a key from it.
struct VectorFile {
  std::string key;
  std::string context;
  std::vector<VectorCase> cases;
};

// The string value of the next `"field": "..."` at or after pos; pos moves past it.
std::optional<std::string> next_string(const std::string& text, std::size_t& pos,
                                       std::string_view field) {
  // The marker includes the opening quote of the name, so a search for hash cannot stop inside
  // keyed_hash. It also fixes the layout to one space after the colon. Escaped quotes in a value
  // are not handled. On failure pos stays where it was.
  std::string marker = "\"" + std::string(field) + "\": \"";
  std::size_t at = text.find(marker, pos);
  if (at == std::string::npos) return std::nullopt;
  at += marker.size();
  std::size_t end = text.find('"', at);
  if (end == std::string::npos) return std::nullopt;
  pos = end + 1;
  return text.substr(at, end - at);
}

// Makes a single forward pass with one shared position, so the fields must be read in the order
// they have in the file: key, context, then for each case the length followed by its three hashes.
// Reordering these calls would skip past values or pick them up from a later case.
VectorFile read_vector_file(const std::filesystem::path& path) {
  std::string text = testing::read_file_text(path);
  VectorFile file;
  std::size_t pos = 0;
  file.key = next_string(text, pos, "key").value_or("");
  file.context = next_string(text, pos, "context_string").value_or("");
  const std::string len_marker = "\"input_len\": ";
  while ((pos = text.find(len_marker, pos)) != std::string::npos) {
    pos += len_marker.size();
    VectorCase c;
    // stoul stops at the first character that is not a digit, so a piece starting with "1024,"
    // gives 1024. Taking 16 characters avoids copying the rest of the file for each case, and it
    // throws if no number follows the marker.
    c.input_len = std::stoul(text.substr(pos, 16));
    c.hash = next_string(text, pos, "hash").value_or("");
    c.keyed_hash = next_string(text, pos, "keyed_hash").value_or("");
    c.derive_key = next_string(text, pos, "derive_key").value_or("");
    file.cases.push_back(c);
  }
  return file;
}

// --- Running the real b3sum on a temporary file. ---

// The 64 hex digits b3sum prints for the file in derive-key mode.
std::string b3sum_derive_key(std::string_view context, const std::filesystem::path& file) {
  // The cut to 64 characters drops the newline after the digest. Shorter output is returned as it
  // is, so a command that printed nothing shows up as a failed comparison and not as an exception.
  return testing::shell_output("b3sum --no-names --derive-key " + testing::shell_quote(context) + " " +
                               testing::shell_quote(file.string()))
      .substr(0, 64);
}

// --- Every kernel the processor has, forced in turn. ---

std::vector<Kernel> available_kernels() {
  // Relies on the enumerators being ordered from narrowest to widest, with each processor level
  // including those below it. With Avx2 as the best, the result is Portable, Sse41, Avx2. A new
  // kernel must be placed in that order and added here, in kernel_name and in the suite's
  // parameter list.
  std::vector<Kernel> kernels{Kernel::Portable};
  if (best_kernel() >= Kernel::Sse41) kernels.push_back(Kernel::Sse41);
  if (best_kernel() >= Kernel::Avx2) kernels.push_back(Kernel::Avx2);
  if (best_kernel() >= Kernel::Avx512) kernels.push_back(Kernel::Avx512);
  if (best_kernel() >= Kernel::Avx512Vl) kernels.push_back(Kernel::Avx512Vl);
  return kernels;
}

std::string kernel_name(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable: return "Portable";
    case Kernel::Sse41: return "Sse41";
    case Kernel::Avx2: return "Avx2";
    case Kernel::Avx512: return "Avx512";
    case Kernel::Avx512Vl: return "Avx512Vl";
  }
  return "?";
}

// Holds a kernel choice for one scope, so it is undone even when an assertion returns early. The
// destructor goes back to the default choice, not to the one in force before, so guards must not
// be nested: the inner one would also end the outer one's choice.
class ForcedKernel {
 public:
  explicit ForcedKernel(Kernel kernel) { force_kernel(kernel); }
  ~ForcedKernel() { reset_kernel(); }
  ForcedKernel(const ForcedKernel&) = delete;
  ForcedKernel& operator=(const ForcedKernel&) = delete;
};

class Blake3KernelTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    // Forcing a kernel above the best one is quietly clamped to the best. Without this skip the
    // test would run on a narrower kernel and pass under the wrong name.
    if (GetParam() > best_kernel()) GTEST_SKIP() << "processor lacks " << kernel_name(GetParam());
    force_kernel(GetParam());
    ASSERT_EQ(active_kernel(), GetParam());
  }
  void TearDown() override { reset_kernel(); }
};

TEST_P(Blake3KernelTest, OfficialVectorsInAllThreeModes) {
  TARNEL_REQUIRE_SHARED_DATA(path, "blake3/test_vectors.json");
  VectorFile file = read_vector_file(path);
  // The reader reports a missing field as an empty string, so these checks must come before the
  // key is viewed as 32 bytes. The lower bound on cases stops a change of file layout from leaving
  // an empty loop that passes.
  ASSERT_EQ(file.key.size(), 32u);
  ASSERT_FALSE(file.context.empty());
  ASSERT_GE(file.cases.size(), 30u);
  const HashMode keyed = HashMode::keyed(as_key(file.key));
  const HashMode derive = HashMode::derive_key(file.context);
  for (const VectorCase& c : file.cases) {
    SCOPED_TRACE("input_len " + std::to_string(c.input_len));
    Bytes input = counting_input(c.input_len);
    EXPECT_EQ(hex(hash(input)), c.hash.substr(0, 64));
    EXPECT_EQ(hex(hash_with_key(keyed.key, keyed.flags, input)), c.keyed_hash.substr(0, 64));
    // Derive-key mode is checked along two paths, the one-shot call that takes the context and the
    // streaming hasher with a prepared mode, against the same expected digits.
    EXPECT_EQ(domain_hash(file.context, input).to_hex(), c.derive_key.substr(0, 64));
    EXPECT_EQ(hex(Hasher(derive).update(input).finalize()), c.derive_key.substr(0, 64));
  }
}

// The extendable output of short messages: the official vectors give 131
// bytes in each mode, b3sum nine blocks of a keyed one (eight side by side
// and one more), and a first block whose counter's low word wraps inside
// the eight must match the portable blocks one by one.
TEST_P(Blake3KernelTest, ExtendedOutputOfOneBlockMessages) {
  TARNEL_REQUIRE_SHARED_DATA(path, "blake3/test_vectors.json");
  VectorFile file = read_vector_file(path);
  const HashMode keyed = HashMode::keyed(as_key(file.key));
  const HashMode derive = HashMode::derive_key(file.context);
  std::size_t checked = 0;
  for (const VectorCase& c : file.cases) {
    if (c.input_len > kBlockLen) continue;
    SCOPED_TRACE("input_len " + std::to_string(c.input_len));
    Bytes input = counting_input(c.input_len);
    // The vectors' 131 bytes are two blocks of 64 and 3 bytes more, so three whole blocks are
    // produced and only the front is compared.
    Bytes out(3 * kBlockLen);
    xof_blocks(HashMode::plain(), input, 0, out);
    EXPECT_EQ(hex(std::span(out).first(c.hash.size() / 2)), c.hash);
    xof_blocks(keyed, input, 0, out);
    EXPECT_EQ(hex(std::span(out).first(c.keyed_hash.size() / 2)), c.keyed_hash);
    // Starts at output block 1 and not 0, which shows that the counter selects the position in the
    // stream: block 1 is bytes 64 to 127, hex digits 128 to 255 of the expected text.
    xof_blocks(derive, input, 1, std::span(out).first(kBlockLen));
    EXPECT_EQ(hex(std::span(out).first(kBlockLen)), c.derive_key.substr(2 * kBlockLen, 2 * kBlockLen));
    ++checked;
  }
  // Guards against a loop that skipped every case and so proved nothing.
  EXPECT_GE(checked, 3u);

  const std::string_view message = "a message of one block, forty bytes long";
  const std::string from_b3sum =
      "4d1645408468069472f6725262a6d21c137f72141183f89f6862c90e87c7d6f801920c944fd1b892d85dbdb270e5d93cdbce431d21"
      "353f9e30a179de5c7d80127f68f373f9cec8868eb1b16829d655c00fa9e9d0464c0937990162f646493a88da6b2f6c3e09fcf88a7d"
      "a734e373e06340bec0eefbe51e08d2773ceb1332e414aa721a209ffc74b64eb4443c137afddbb0518595f34ddf341a34b6ec672eb9"
      "d3a08f3b4c62b4bea7cbcddf7ed917a8460c8116dac273afcca7423be6a5e328d5520139403864d670e6a0b90855c3ec094a6ff527"
      "43d214bb5a69620c029824b3dc79ffc28d6b4c981e04ffedaf124aa8a86513f550fe76d18ab064d1fc0d9de1758548e76bc0eb6e0f"
      "fadb2291a1bbeb1e9978d16efbef8ef46840e5b73c3780eda695d11b2d819eb929756f90d76be8b688e489a6811bbe27169c58c5cd"
      "de5c7fae223ec5f97560d0d0429e064d9d3305b88157a5f44873a5c3910e7b0b4061aa2727644a6382e002a306131e709af7812b73"
      "2fa6ab60cb5e8af9af336e48f8586d73465130614f74ed1fe25e052c251f943c66897b88dfa7d34d0c618a27dd260d11e51195fe3d"
      "556de91e24463fd69f954c39f91cfb5fe7fb867cc502131710c66e1e4d356de31e06b56704e495d0915ab406a633e6aaae9ebf652a"
      "3680ab5ae7b5b9a39e3291db4e8b103d78b85aa18270aee2d6731a0721d91fc9f0d85f1c250fdadc79a606a49a2907b99659ed3d51"
      "a8adc58ce08cf8514581d3bef7074e196cf983aec639d295679bdbb950e5158439251555c03d2246461053bd8d88";
  const auto message_bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  Bytes nine(9 * kBlockLen);
  xof_blocks(HashMode::keyed(as_key("whats the Elvish word for friend")), message_bytes, 0, nine);
  EXPECT_EQ(hex(nine), from_b3sum);

  // Blocks 0 to 2 use counters 0xFFFFFFFD to 0xFFFFFFFF with a high word of 0. From block 3 on,
  // the low word restarts at 0 and the high word is 1. A kernel that added lane numbers without
  // carrying would get the last five blocks wrong.
  const std::uint64_t wrapping = 0xFFFFFFFDull;
  Bytes wide(8 * kBlockLen);
  xof_blocks(keyed, message_bytes, wrapping, wide);
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint8_t one[kBlockLen];
    // The 40-byte message is padded with zeros to a full block, and its true length is passed
    // separately. As the only block it is first, last and root at once, hence the three flags
    // together.
    std::uint8_t block[kBlockLen] = {};
    std::memcpy(block, message.data(), message.size());
    detail::xof_block_portable(keyed.key.data(), block, static_cast<std::uint8_t>(message.size()), wrapping + i,
                               static_cast<std::uint8_t>(keyed.flags | kChunkStart | kChunkEnd | kRoot), one);
    EXPECT_EQ(hex(std::span(wide).subspan(i * kBlockLen, kBlockLen)), hex(one)) << "block " << i;
  }
}

// The multi-input entry against one-at-a-time compression, for every input
// count around the lane widths, chunk and parent shapes, and a counter whose
// low word carries into the high word part-way through the lanes. The inputs
// lie in reverse order at an odd offset, so a kernel that assumed them
// adjacent, in order or aligned would go wrong.
TEST_P(Blake3KernelTest, HashManyMatchesOneAtATime) {
  // Two full batches of 16 lanes and 3 left over, so the narrower kernels and the remainder paths
  // are reached as well.
  constexpr std::size_t kMaxInputs = 35;
  Bytes data = testing::sample_bytes(testing::SampleKind::Random, kMaxInputs * kChunkLen + 1, 7);
  const std::uint8_t* inputs[kMaxInputs];
  for (std::size_t i = 0; i < kMaxInputs; ++i) {
    // inputs[0] starts at 1 + 34 * 1024 and inputs[34] at 1. The extra byte in data makes room for
    // that shift of one.
    inputs[i] = data.data() + 1 + (kMaxInputs - 1 - i) * kChunkLen;
  }
  const KeyWords key = HashMode::derive_key("tarnel.ossel.test.v1").key;
  struct Shape {
    std::size_t blocks;
    std::uint64_t counter;
    bool increment;
    std::uint8_t flags, start, end;
  };
  // Sixteen blocks make a chunk, and chunks take rising counters; the second row carries at the
  // fourth input, and the third starts with a high word already set. A parent is one block with
  // the same counter for every input. The last row is neither shape: three blocks, a fixed counter
  // that is not zero, and a start flag without an end flag.
  const Shape shapes[] = {
      {16, 0, true, 0, kChunkStart, kChunkEnd},
      {16, 0xFFFFFFFDull, true, kDeriveKeyMaterial, kChunkStart, kChunkEnd},
      {16, 0x123456789ull, true, kKeyedHash, kChunkStart, kChunkEnd},
      {1, 0, false, kParent, 0, 0},
      {3, 41, false, kParent | kKeyedHash, kChunkStart, 0},
  };
  for (const Shape& shape : shapes) {
    for (std::size_t n = 0; n <= kMaxInputs; ++n) {
      SCOPED_TRACE("inputs " + std::to_string(n) + " blocks " + std::to_string(shape.blocks));
      Bytes expected(32 * n);
      Bytes got(32 * n);
      detail::hash_many_portable(inputs, n, shape.blocks, key.data(), shape.counter,
                                 shape.increment, shape.flags, shape.start, shape.end,
                                 expected.data());
      detail::hash_many(inputs, n, shape.blocks, key.data(), shape.counter, shape.increment,
                        shape.flags, shape.start, shape.end, got.data());
      EXPECT_EQ(hex(got), hex(expected));
    }
  }
}

// The batch against hash() of each input: lengths around the block and
// chunk edges, past one chunk (which the kernels cannot finish), and groups
// of one length from a single input to more than one batch of kernel lanes,
// mixed in one call, each at an odd offset of its own.
TEST_P(Blake3KernelTest, HashEachIsTheHashOfEachInput) {
  const std::size_t edges[] = {0, 1, 63, 64, 65, 127, 128, 129, 200, 960, 1023, 1024, 1025, 3000};
  const std::size_t group_sizes[] = {1, 3, 4, 5, 8, 9, 17, 70};
  Bytes data = testing::sample_bytes(testing::SampleKind::Random, 1 << 20, 11);
  std::vector<std::span<const std::uint8_t>> inputs;
  std::size_t at = 1;
  for (std::size_t g = 0; g < std::size(group_sizes); ++g) {
    for (std::size_t len : edges) {
      // As g runs over all eight values, each length meets each group size once: length 65 gets 3
      // inputs when g is 0, since (0 + 65) % 8 = 1. Equal lengths therefore return in separate
      // groups within the one call, and results must land at the index of their input. The growing
      // gap of 2 * k + 1 keeps the inputs from lying at a constant stride.
      for (std::size_t k = 0; k < group_sizes[(g + len) % std::size(group_sizes)]; ++k) {
        if (at + len + 1 > data.size()) at = 1;
        inputs.emplace_back(data.data() + at, len);
        at += len + 2 * k + 1;
      }
    }
  }
  std::vector<Digest> got(inputs.size());
  hash_each(inputs, got);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i) + " of " + std::to_string(inputs[i].size()) + " bytes");
    ASSERT_EQ(hex(got[i]), hex(hash(inputs[i])));
  }
}

// All five kernels are listed whatever the processor, so those it lacks are reported as skipped
// and not silently left out. The lambda's result becomes part of the test name, which may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, Blake3KernelTest,
                         ::testing::Values(Kernel::Portable, Kernel::Sse41, Kernel::Avx2,
                                           Kernel::Avx512, Kernel::Avx512Vl),
                         [](const auto& info) { return kernel_name(info.param); });

TEST(Blake3Kernels, ChunkCountsAroundTheLaneWidthsAgree) {
  // Around the 4-, 8- and 16-lane widths and the hasher's 64-chunk subtrees.
  const std::size_t chunk_counts[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65};
  const HashMode modes[] = {HashMode::plain(), HashMode::derive_key("dodxxv.srtrp.tzcua.d6")};
  for (std::size_t chunks : chunk_counts) {
    // The last chunk is one byte short, exactly full, or followed by a chunk of a single byte. For
    // 16 chunks that is 16383, 16384 and 16385 bytes, and the last of these makes 17 chunks.
    for (std::size_t len : {chunks * kChunkLen - 1, chunks * kChunkLen, chunks * kChunkLen + 1}) {
      Bytes input = testing::sample_bytes(testing::SampleKind::Random, len, chunks);
      for (const HashMode& mode : modes) {
        SCOPED_TRACE("len " + std::to_string(len));
        Digest portable;
        {
          // The reference is computed in a scope of its own so that this guard has reset the
          // kernel before the loop below forces others.
          ForcedKernel forced(Kernel::Portable);
          portable = hash_with_key(mode.key, mode.flags, input);
        }
        for (Kernel kernel : available_kernels()) {
          ForcedKernel forced(kernel);
          EXPECT_EQ(hex(hash_with_key(mode.key, mode.flags, input)), hex(portable))
              << kernel_name(kernel);
        }
      }
    }
  }
}

TEST(Blake3Kernels, DetectionIsStableAndForcingNeverWidens) {
  Kernel best = best_kernel();
  EXPECT_EQ(best_kernel(), best);
  // Holds only if no earlier test left a kernel forced.
  EXPECT_EQ(active_kernel(), best);
  force_kernel(Kernel::Avx512Vl);
  EXPECT_EQ(active_kernel(), best);
  force_kernel(Kernel::Sse41);
  // On a processor with only the portable kernel the request is clamped, so the minimum is the
  // right expectation and not Sse41 itself.
  EXPECT_EQ(active_kernel(), std::min(best, Kernel::Sse41));
  force_kernel(Kernel::Portable);
  EXPECT_EQ(active_kernel(), Kernel::Portable);
  reset_kernel();
  EXPECT_EQ(active_kernel(), best);
}

// --- Streaming. ---

class Blake3Streaming : public ::testing::Test {
 protected:
  // Long enough for whole 64-chunk subtrees and a ragged tail.
  Bytes input_ = testing::sample_bytes(testing::SampleKind::Mixed, 200 * kChunkLen + 517, 3);
  // Members are initialised in the order they are declared, and one_shot_ reads both input_ and
  // mode_, so it must stay last.
  HashMode mode_ = HashMode::derive_key("tarnel.ossel.packframe.v1");
  Digest one_shot_ = hash_with_key(mode_.key, mode_.flags, input_);

  // Feeds the listed sizes and then whatever is left, so a list need not cover the input, but its
  // sum must not exceed it. When it covers everything, the last update gets an empty span.
  Digest in_pieces(const std::vector<std::size_t>& sizes) const {
    Hasher hasher(mode_);
    std::size_t at = 0;
    for (std::size_t size : sizes) {
      hasher.update(std::span(input_).subspan(at, size));
      at += size;
    }
    hasher.update(std::span(input_).subspan(at));
    return hasher.finalize();
  }
};

TEST_F(Blake3Streaming, AnySplitGivesTheOneShotValue) {
  EXPECT_EQ(hex(in_pieces({})), hex(one_shot_));
  EXPECT_EQ(hex(in_pieces(std::vector<std::size_t>(input_.size(), 1))), hex(one_shot_));
  EXPECT_EQ(hex(in_pieces(std::vector<std::size_t>(input_.size() / kChunkLen, kChunkLen))),
            hex(one_shot_));
  // 1023 and 1 fill a chunk exactly, 1025 runs one byte into another, and the empty piece must
  // change nothing. The 63 chunks then arrive with one byte already waiting, so the long piece is
  // out of step with the chunk edges.
  EXPECT_EQ(hex(in_pieces({kChunkLen - 1, 1, kChunkLen + 1, 0, 63 * kChunkLen})), hex(one_shot_));
  testing::TestRng rng(11);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    while (true) {
      // Mixes pieces under 40 bytes with pieces under 9000, so both short fills of one chunk and
      // runs over several occur. Zero is a possible size. The fixed seed makes a failing round
      // repeatable.
      std::size_t size = rng.below(rng.below(2) ? 40 : 9000);
      if (total + size > input_.size()) break;
      sizes.push_back(size);
      total += size;
    }
    EXPECT_EQ(hex(in_pieces(sizes)), hex(one_shot_)) << "round " << round;
  }
}

// A default span has no pointer at all; taking it in the middle of a chunk
// (where bytes are copied into the buffer) must change nothing.
TEST_F(Blake3Streaming, AnEmptySpanWithoutAPointerIsNothing) {
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, kChunkLen, kChunkLen + 7}) {
    SCOPED_TRACE("split " + std::to_string(split));
    std::span<const std::uint8_t> all(input_);
    Hasher hasher(mode_);
    hasher.update(std::span<const std::uint8_t>{});
    hasher.update(all.first(split));
    // After a split of 1 or kChunkLen + 7 a chunk is partly filled here. Copying into it from a
    // null pointer is not something memcpy is specified to accept, even for zero bytes.
    hasher.update(std::span<const std::uint8_t>{});
    hasher.update(std::string_view{});
    hasher.update(all.subspan(split));
    EXPECT_EQ(hex(hasher.finalize()), hex(one_shot_));
  }
}

TEST_F(Blake3Streaming, FinalizeLeavesTheHasherUsable) {
  // After exactly 64 chunks the finished subtree is the root for the first finalize, yet becomes
  // an inner node once more input arrives. Finalize must therefore work out the root without
  // storing that decision. The last split leaves nothing for the second update.
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, kChunkLen, kChunkLen + 1,
                            64 * kChunkLen, input_.size()}) {
    SCOPED_TRACE("split " + std::to_string(split));
    std::span<const std::uint8_t> all(input_);
    Hasher hasher(mode_);
    hasher.update(all.first(split));
    Digest first = hasher.finalize();
    EXPECT_EQ(hex(hasher.finalize()), hex(first));
    EXPECT_EQ(hex(first), hex(hash_with_key(mode_.key, mode_.flags, all.first(split))));
    hasher.update(all.subspan(split));
    EXPECT_EQ(hex(hasher.finalize()), hex(one_shot_));
  }
}

// --- Contexts and the real b3sum. ---

TEST(Blake3DomainHash, SixtyFourAndSixtyFiveByteContextsMatchB3sum) {
  TARNEL_REQUIRE_TOOL("b3sum");
  Bytes data = testing::sample_bytes(testing::SampleKind::Binary, 3000, 5);
  testing::ScratchFolder folder;
  folder.write("data", data);
  const auto file = folder / "data";
  // A context of 64 bytes fills one block and a context of 65 needs a second, so the pair sits on
  // both sides of the edge of the one-block case.
  const std::string context64(64, 'c');
  const std::string context65 = context64 + "d";
  for (const std::string& context : {context64, context65}) {
    SCOPED_TRACE(context.size());
    Hash32 ours = domain_hash(context, data);
    EXPECT_EQ(ours.to_hex(), b3sum_derive_key(context, file));
    // The long-context route written out: hash the context, then key the data.
    Digest key = hash_with_key(kIv, kDeriveKeyContext,
                               std::span(reinterpret_cast<const std::uint8_t*>(context.data()),
                                         context.size()));
    EXPECT_EQ(hex(hash_with_key(key_words_from(key), kDeriveKeyMaterial, data)), ours.to_hex());
    // The key from the first stage must be the same whichever way context_key reaches it.
    EXPECT_EQ(hex(key), hex(context_key(context)));
  }
}

// Adding a context here puts it under both the b3sum comparison and the collision test. An entry
// listed twice makes the collision test fail. Changing a string changes every hash made under it.
constexpr std::string_view kSystemContexts[] = {
    "dodxxv.srtrp.tzcua.d6",
    "tarnel.ossel.packframe.v1",
    "tarnel.ossel.prolly.leaf.v1",
    "tarnel.ossel.prolly.node.v1",
    "tarnel.ossel.prolly.split.v1",
    "tarnel.ossel.filemap.v1",
    "tarnel.ossel.op.v1",
    "tarnel.ossel.commit.v1",
    "tarnel.ossel.workspace.index.v1",
    "tarnel.ossel.workspace.journal.v1",
    "tarnel.ossel.workspace.roots.v1",
    "tarnel.ossel.play.files.v1",
    "tarnel.ossel.check.v1",
    "tarnel.ossel.check.pass.v1",
    "tarnel.ossel.ddc.record.v1",
    "tarnel.ossel.ddc.entry.v1",
    "tarnel.ossel.ddc.game.v1",
    "tarnel.ossel.ddc.unity.v1",
    "tarnel.ossel.ddc.plan.v1",
    "tarnel.ossel.ddc.unreal.legacy.v1",
    "tarnel.ossel.ddc.unreal.zen.v1",
    "tarnel.ossel.ddc.unreal.blob.v1",
    "tarnel.ossel.ddc.unreal.compressed.v1",
    "tarnel.ossel.ddc.unreal.ref.v1",
};

TEST(Blake3DomainHash, EverySystemContextMatchesB3sum) {
  TARNEL_REQUIRE_TOOL("b3sum");
  // 70000 bytes are 69 chunks, which is more than one 64-chunk subtree.
  Bytes data = testing::sample_bytes(testing::SampleKind::Mixed, 70000, 9);
  testing::ScratchFolder folder;
  folder.write("data", data);
  folder.write("empty", std::string_view());
  const auto file = folder / "data";
  const auto empty = folder / "empty";
  for (std::string_view context : kSystemContexts) {
    SCOPED_TRACE(context);
    EXPECT_EQ(domain_hash(context, data).to_hex(), b3sum_derive_key(context, file));
    Digest key = context_key(context);
    // A key made once from the context can be reused for many messages, and must give the same
    // digest as passing the context itself.
    EXPECT_EQ(hex(Hasher(HashMode::derive_key(key)).update(data).finalize()),
              b3sum_derive_key(context, file));
  }
  EXPECT_EQ(domain_hash(kSystemContexts[0], {}).to_hex(),
            b3sum_derive_key(kSystemContexts[0], empty));
}

// The hasher takes the largest whole subtree the input allows, so long
// inputs are trees of many levels built by the front end alone; only an
// outside implementation can check that shape. Lengths of a power of two
// chunks, just past one, and uneven ones, with every kernel.
TEST(Blake3DomainHash, LongInputsMatchB3sumWithEveryKernel) {
  TARNEL_REQUIRE_TOOL("b3sum");
  // The left side of a tree takes the largest power of two chunks that leaves something for the
  // right. 128 chunks split evenly, one more byte puts a lone chunk beside 128, 301 chunks split
  // into 256 and 45, and the last length has 3074 chunks, split into 2048 and 1026.
  const std::size_t lengths[] = {128 * kChunkLen, 128 * kChunkLen + 1, 300 * kChunkLen + 5, (3u << 20) + 1234};
  testing::ScratchFolder folder;
  for (std::size_t len : lengths) {
    SCOPED_TRACE("len " + std::to_string(len));
    const Bytes data = testing::sample_bytes(testing::SampleKind::Random, len, 21);
    folder.write("data", data);
    const std::string expected =
        testing::shell_output("b3sum --no-names " + testing::shell_quote((folder / "data").string())).substr(0, 64);
    for (Kernel kernel : available_kernels()) {
      ForcedKernel forced(kernel);
      EXPECT_EQ(hex(hash(data)), expected) << kernel_name(kernel);
      // Fed in uneven pieces, the hasher meets subtrees of every size.
      Hasher hasher;
      // 99999 bytes are 97 chunks and 671 bytes, so later pieces start inside a chunk. The minimum
      // keeps the last piece within the data: 131072 bytes arrive as 99999 and 31073.
      for (std::size_t at = 0; at < data.size(); at += 99999) {
        hasher.update(std::span(data).subspan(at, std::min<std::size_t>(99999, data.size() - at)));
      }
      EXPECT_EQ(hex(hasher.finalize()), expected) << kernel_name(kernel) << " in pieces";
    }
  }
}

TEST(Blake3DomainHash, SystemContextsNeverCollide) {
  Bytes data = testing::sample_bytes(testing::SampleKind::Text, 100, 2);
  std::vector<std::string> seen;
  for (std::string_view context : kSystemContexts) {
    std::string id = domain_hash(context, data).to_hex();
    // The data is the same for every context, so only the context can make the values differ.
    // Comparing with all earlier values covers each pair once.
    for (const std::string& other : seen) EXPECT_NE(id, other) << context;
    seen.push_back(id);
  }
}

TEST(Blake3CompressRoot, OneBlockContextKeyIsTheSingleCompression) {
  std::string_view context = "tarnel.ossel.op.v1";
  std::uint8_t block[kBlockLen] = {};
  std::memcpy(block, context.data(), context.size());
  // The context is 18 bytes, so its whole hash is one compression of a zero-padded block. The
  // length argument keeps the padding from counting as content.
  Digest direct = compress_root(kIv, block, static_cast<std::uint8_t>(context.size()), 0,
                                kChunkStart | kChunkEnd | kRoot | kDeriveKeyContext);
  EXPECT_EQ(hex(direct), hex(context_key(context)));
}

}  // namespace
}  // namespace tarnel::cas::blake3
