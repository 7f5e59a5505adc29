/*
 * Derives four keys from one connection key and seals or opens records with them. channel_for
 * makes a stream key and a tag key for each way, then hands the ways out by role, so that one
 * end's `out` pairs with the other's `in`. Sealing enciphers first and tags the result; opening
 * checks the tag before it deciphers. Both take the record number from next_ and raise it after
 * each record done, so the two ends agree only while records are opened in the order they were
 * sealed.
 */
#include "lan/channel.h"

#include <algorithm>
#include <cstring>

#include "cas/blake3.h"
#include "cas/hash32.h"
#include "platform/byte_order.h"

namespace tarnel::lan {
namespace {

namespace blake3 = cas::blake3;

// The keystream is made this much at a time: enough output blocks for the
// wide kernels to fill their lanes many times over, little enough to stay
// in the first-level cache beside the bytes it is XORed into.
constexpr std::size_t kKeystreamStep = 8192;

// Entry 0 here and in kTagContext is the asker's way out, the order channel_for indexes by. Both
// ends must use the same strings, or their keys differ.
constexpr std::string_view kStreamContext[2] = {"tarnel lan v2 asker to answerer keystream",
                                                "tarnel lan v2 answerer to asker keystream"};
constexpr std::string_view kTagContext[2] = {"tarnel lan v2 asker to answerer tag",
                                             "tarnel lan v2 answerer to asker tag"};

std::array<std::uint32_t, 8> words_of(const SealKey& key) {
  return blake3::key_words_from(key);
}

blake3::HashMode keyed_by(const std::array<std::uint32_t, 8>& words) {
  return {words, blake3::kKeyedHash};
}

std::array<std::uint8_t, 8> number_bytes(std::uint64_t number) {
  std::array<std::uint8_t, 8> bytes{};
  platform::le::store64(bytes.data(), number);
  return bytes;
}

// XORs the record's keystream into `bytes` (from the record's first byte).
void apply_keystream(const std::array<std::uint32_t, 8>& key, std::uint64_t number,
                     std::span<std::uint8_t> bytes) {
  const auto message = number_bytes(number);
  const blake3::HashMode mode = keyed_by(key);
  alignas(64) std::uint8_t stream[kKeystreamStep];
  std::uint64_t block = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kKeystreamStep) {
    const std::size_t len = std::min(kKeystreamStep, bytes.size() - at);
    // Rounds up, so a short last step still gets a whole block of keystream. With 64-byte blocks,
    // 10000 bytes take blocks 0 to 127 for the first 8192, then 29 blocks from 128 on for the
    // other 1808.
    const std::size_t blocks = (len + blake3::kBlockLen - 1) / blake3::kBlockLen;
    blake3::xof_blocks(mode, message, block, std::span(stream, blocks * blake3::kBlockLen));
    block += blocks;
    std::uint8_t* data = bytes.data() + at;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      std::uint64_t word;
      std::uint64_t pad;
      // Copied through memcpy because the record's bytes may lie at any alignment. XOR works bit
      // by bit, so the machine's byte order doesn't matter.
      std::memcpy(&word, data + i, 8);
      std::memcpy(&pad, stream + i, 8);
      word ^= pad;
      std::memcpy(data + i, &word, 8);
    }
    for (; i < len; ++i) data[i] ^= stream[i];
  }
}

// The number and length fill a fixed 12 bytes ahead of the ciphertext, so no two different records
// feed the hasher the same input.
cas::Hash32 tag_of(const std::array<std::uint32_t, 8>& key, std::uint64_t number,
                   std::span<const std::uint8_t> ciphertext) {
  std::uint8_t head[12];
  platform::le::store64(head, number);
  platform::le::store32(head + 8, static_cast<std::uint32_t>(ciphertext.size()));
  blake3::Hasher hasher(keyed_by(key));
  hasher.update(std::span<const std::uint8_t>(head));
  hasher.update(ciphertext);
  return cas::Hash32(hasher.finalize());
}

SealKey derived(std::string_view context, const SealKey& connection_key) {
  return blake3::domain_hash(context, connection_key).bytes;
}

}  // namespace

SealedWay::SealedWay(const SealKey& stream_key, const SealKey& tag_key)
    : stream_key_(words_of(stream_key)), tag_key_(words_of(tag_key)) {}

// `plain` must not lie inside `out`, since growing `out` may move its storage.
void SealedWay::seal(std::span<const std::uint8_t> plain, platform::Bytes& out) {
  const std::size_t start = out.size();
  out.resize_for_overwrite(start + kRecordHeadLen + plain.size() + kRecordTagLen);
  auto record = std::span(out).subspan(start);
  std::copy(plain.begin(), plain.end(), record.begin() + kRecordHeadLen);
  seal_in_place(record);
}

void SealedWay::seal_in_place(std::span<std::uint8_t> record) {
  // `record` must hold at least 36 bytes, or this unsigned subtraction wraps; 100 bytes leave 64
  // of ciphertext.
  const std::size_t length = record.size() - kRecordHeadLen - kRecordTagLen;
  platform::le::store32(record.data(), static_cast<std::uint32_t>(length));
  auto ciphertext = record.subspan(kRecordHeadLen, length);
  apply_keystream(stream_key_, next_, ciphertext);
  const cas::Hash32 tag = tag_of(tag_key_, next_, ciphertext);
  std::copy(tag.bytes.begin(), tag.bytes.end(), ciphertext.end());
  ++next_;
}

bool SealedWay::open(std::span<std::uint8_t> ciphertext,
                     std::span<const std::uint8_t, kRecordTagLen> tag) {
  if (!cas::same_id(tag_of(tag_key_, next_, ciphertext), cas::Hash32::from_span(tag))) return false;
  apply_keystream(stream_key_, next_, ciphertext);
  // Reached only when the tag held: after a refusal the same number is still expected.
  ++next_;
  return true;
}

Channel channel_for(const SealKey& connection_key, Role role) {
  SealedWay ways[2];
  for (std::size_t way = 0; way < 2; ++way) {
    ways[way] = SealedWay(derived(kStreamContext[way], connection_key),
                          derived(kTagContext[way], connection_key));
  }
  // Way 0 runs from the asker to the answerer.
  const bool asks = role == Role::Asker;
  Channel channel;
  channel.out = ways[asks ? 0 : 1];
  channel.in = ways[asks ? 1 : 0];
  return channel;
}

}  // namespace tarnel::lan
