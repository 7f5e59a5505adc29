/*
 * Writes and reads the two messages, each closed by a MAC over all that precedes it. A question's
 * MAC is also the thread that ties the exchange together: the answering side gets it from
 * read_question and passes it to write_answer, and the asking side takes it from the end of its
 * own question and passes it to read_answer. The readers accept a message whole or not at all, so
 * a caller never sees part of one.
 */
#include "ddc/lan/question.h"

#include <algorithm>

#include "cas/blake3.h"
#include "platform/byte_order.h"

namespace tarnel::ddc::lan {
namespace {

constexpr std::uint8_t kQuestionMagic[4] = {'T', 'D', 'L', 'Q'};
constexpr std::uint8_t kAnswerMagic[4] = {'T', 'D', 'L', 'A'};
constexpr std::size_t kMacLen = 32;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  platform::le::store32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

Mac mac_of(const LanKey& key, std::span<const std::uint8_t> first, std::span<const std::uint8_t> rest) {
  cas::blake3::Hasher hasher(cas::blake3::HashMode::keyed(key));
  // An empty span may carry no pointer, which the hasher must not be handed.
  if (!first.empty()) hasher.update(first);
  if (!rest.empty()) hasher.update(rest);
  const auto digest = hasher.finalize();
  Mac mac;
  std::copy_n(digest.begin(), mac.size(), mac.begin());
  return mac;
}

bool same_mac(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) {
  std::uint8_t differ = 0;
  // Each pair's differing bits are gathered and no later byte can clear them: 0x0F against 0x0E
  // leaves 1, so the result is false.
  for (std::size_t i = 0; i < 32; ++i) differ |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return differ == 0;
}

std::vector<std::uint8_t> write_question(const LanKey& key, const Nonce& nonce, std::span<const cas::Hash32> keys) {
  // Keys beyond the limit are dropped without an error, so a caller with more must split them up
  // itself.
  keys = keys.first(std::min<std::size_t>(keys.size(), kMostKeysAsked));
  std::vector<std::uint8_t> out(std::begin(kQuestionMagic), std::end(kQuestionMagic));
  out.reserve(kQuestionHeadLen + 32 * keys.size() + kMacLen);
  put32(out, static_cast<std::uint32_t>(keys.size()));
  out.insert(out.end(), nonce.begin(), nonce.end());
  for (const cas::Hash32& asked : keys) out.insert(out.end(), asked.bytes.begin(), asked.bytes.end());
  // Taken before it is appended, so that it covers the head and the keys but not itself.
  const Mac mac = mac_of(key, out);
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

// Lets a receiver learn from the head how much is still to come: a count of 2 means 24 + 64 + 32 =
// 120 bytes in all. The MAC is not checked yet, so the limit on n is what bounds that length.
std::optional<std::uint32_t> question_count(std::span<const std::uint8_t, kQuestionHeadLen> head) {
  if (!std::equal(std::begin(kQuestionMagic), std::end(kQuestionMagic), head.begin())) return std::nullopt;
  const std::uint32_t n = platform::le::load32(head.data() + 4);
  if (n > kMostKeysAsked) return std::nullopt;
  return n;
}

std::optional<Question> read_question(const LanKey& key, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kQuestionHeadLen) return std::nullopt;
  auto n = question_count(bytes.first<kQuestionHeadLen>());
  // The length must match the count exactly; a byte too many fails like a byte too few.
  if (!n || bytes.size() != kQuestionHeadLen + 32 * std::size_t{*n} + kMacLen) return std::nullopt;
  const auto body = bytes.first(bytes.size() - kMacLen);
  const Mac mac = mac_of(key, body);
  if (!same_mac(mac, bytes.last<kMacLen>())) return std::nullopt;
  Question question;
  // The nonce follows 4 bytes of magic and 4 of count.
  std::copy_n(bytes.begin() + 8, question.nonce.size(), question.nonce.begin());
  for (std::uint32_t i = 0; i < *n; ++i) {
    question.keys.push_back(cas::Hash32::from_span(bytes.subspan(kQuestionHeadLen + 32 * i).first<32>()));
  }
  question.mac = mac;
  return question;
}

// For one key this is 8 + 16,388 + 32 = 16,428 bytes.
std::size_t longest_answer(std::uint32_t n) { return 8 + (4 + kMostItemLen) * std::size_t{n} + kMacLen; }

std::vector<std::uint8_t> write_answer(const LanKey& key, const Mac& question_mac,
                                       std::span<const std::optional<RecordBytes>> items) {
  std::vector<std::uint8_t> out(std::begin(kAnswerMagic), std::end(kAnswerMagic));
  put32(out, static_cast<std::uint32_t>(items.size()));
  for (const std::optional<RecordBytes>& item : items) {
    // The mark for none lies above the largest length, so the two cannot be confused; an empty
    // record is sent as length 0 and stays distinct from none.
    if (!item || item->size() > kMostItemLen) {
      put32(out, kNoRecord);
      continue;
    }
    put32(out, static_cast<std::uint32_t>(item->size()));
    out.insert(out.end(), item->begin(), item->end());
  }
  // The question's MAC is hashed in but not sent, as the asker already has it.
  const Mac mac = mac_of(key, question_mac, out);
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

std::optional<std::vector<std::optional<RecordBytes>>> read_answer(const LanKey& key, const Mac& question_mac,
                                                                    std::uint32_t n,
                                                                    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMacLen) return std::nullopt;
  const auto body = bytes.first(bytes.size() - kMacLen);
  // Nothing in the body is interpreted until the MAC holds.
  if (!same_mac(mac_of(key, question_mac, body), bytes.last<kMacLen>())) return std::nullopt;
  if (body.size() < 8 || !std::equal(std::begin(kAnswerMagic), std::end(kAnswerMagic), body.begin())) {
    return std::nullopt;
  }
  if (platform::le::load32(body.data() + 4) != n) return std::nullopt;
  std::vector<std::optional<RecordBytes>> items;
  std::size_t at = 8;
  for (std::uint32_t i = 0; i < n; ++i) {
    // `at` never passes the end of the body, so this subtraction cannot wrap, whereas adding an
    // unchecked length to `at` might.
    if (body.size() - at < 4) return std::nullopt;
    const std::uint32_t length = platform::le::load32(body.data() + at);
    at += 4;
    if (length == kNoRecord) {
      items.emplace_back();
      continue;
    }
    if (length > kMostItemLen || body.size() - at < length) return std::nullopt;
    items.emplace_back(RecordBytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                                   body.begin() + static_cast<std::ptrdiff_t>(at + length)));
    at += length;
  }
  // Bytes left over after the last item void the whole answer.
  if (at != body.size()) return std::nullopt;
  return items;
}

}  // namespace tarnel::ddc::lan
