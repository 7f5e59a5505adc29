#pragma once
// The questions computers of one game on the local network ask each other
// about cache records, and their answers. Numbers little-endian.
//
// Question: "TDLQ" | u32 n (at most 256) | 16-byte nonce | n keys of 32 bytes
//   | 32-byte MAC: keyed BLAKE3 under the LAN key of everything before it.
// Answer: "TDLA" | u32 n | n items, in the question's order: u32 L and L
//   bytes of the record (L at most 16,384), or u32 0xFFFFFFFF for none
//   | 32-byte MAC: keyed BLAKE3 under the LAN key of the question's MAC and
//   everything of the answer before it, so that no answer can be replayed
//   for another question.
//
// Both travel only in the sealed records of a connection whose two ends
// have proven the key to each other first (lan/lan_key.h): a question or
// answer copied from one connection fails on any other, and nobody
// without the key reads either.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cas/hash32.h"
#include "lan/lan_key.h"

namespace tarnel::ddc::lan {

// The game's LAN key, the one the peer protocol holds too.
using LanKey = tarnel::lan::LanKey;
using Nonce = std::array<std::uint8_t, 16>;
using Mac = std::array<std::uint8_t, 32>;
using RecordBytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kMostKeysAsked = 256;
inline constexpr std::size_t kQuestionHeadLen = 24;
inline constexpr std::size_t kMostItemLen = 16384;
inline constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;

// The keyed BLAKE3 under the LAN key of `first` followed by `rest`.
Mac mac_of(const LanKey& key, std::span<const std::uint8_t> first, std::span<const std::uint8_t> rest = {});
// Compares all 32 bytes without stopping at the first difference.
bool same_mac(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b);

struct Question {
  Nonce nonce{};
  std::vector<cas::Hash32> keys;
  Mac mac{};
};

// The question's bytes; its MAC is their last 32. At most 256 keys.
std::vector<std::uint8_t> write_question(const LanKey& key, const Nonce& nonce, std::span<const cas::Hash32> keys);
// How many keys a question whose first 24 bytes these are asks, when they
// are a question's head.
std::optional<std::uint32_t> question_count(std::span<const std::uint8_t, kQuestionHeadLen> head);
// A whole question, its MAC checked under the key; nothing for anything else.
std::optional<Question> read_question(const LanKey& key, std::span<const std::uint8_t> bytes);

// The most bytes a valid answer to n keys can have.
std::size_t longest_answer(std::uint32_t n);
// The answer's bytes. An item longer than 16,384 bytes is sent as none.
std::vector<std::uint8_t> write_answer(const LanKey& key, const Mac& question_mac,
                                       std::span<const std::optional<RecordBytes>> items);
// The n items of an answer to the question with that MAC; nothing when the
// bytes are not wholly such an answer under the key.
std::optional<std::vector<std::optional<RecordBytes>>> read_answer(const LanKey& key, const Mac& question_mac,
                                                                    std::uint32_t n,
                                                                    std::span<const std::uint8_t> bytes);

}  // namespace tarnel::ddc::lan
