/*
 * Turns records into bytes and back, and derives the keys and checks that go with them. encode
 * writes the head, then the parts, then a check over both. decode first looks among the results
 * its thread kept lately; otherwise it tests the length, the check, the head, the key and each
 * part in turn, and gives nothing at the first test that fails. key_of hashes its parts under a
 * context whose hash mode is also remembered by thread. As both memories are thread-local, neither
 * needs a lock.
 */
#include "ddc/record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cas/blake3.h"
#include "cas/hex.h"
#include "cas/packframe.h"
#include "platform/byte_order.h"

namespace tarnel::ddc {
namespace {

// The check of a record is derived under this text, so with another text all records already
// stored would fail their check and read as absent.
constexpr std::string_view kRecordContext = "tarnel.ossel.ddc.record.v1";
constexpr std::uint8_t kMagic[4] = {'T', 'D', 'D', 'C'};
// 4 bytes of magic, version, part count, 2 zero bytes, 32 of key and 8 of time: 4 + 1 + 1 + 2 + 32
// + 8 = 48.
constexpr std::size_t kHeadLen = 48;
constexpr std::size_t kCheckLen = 16;
// Just enough for the check to be split off without the subtraction wrapping; whether a whole head
// is there is tested separately.
constexpr std::size_t kMinLen = 16;

// Reads front to back; any read past the end marks it failed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    // at_ never passes the size, so this subtraction cannot wrap, whereas at_ + n could. A failed
    // read leaves the position where it was.
    if (bytes_.size() - at_ < n) return std::nullopt;
    auto piece = bytes_.subspan(at_, n);
    at_ += n;
    return piece;
  }
  std::optional<std::uint8_t> byte() {
    auto piece = take(1);
    if (!piece) return std::nullopt;
    return (*piece)[0];
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool printable(std::string_view name) {
  return std::ranges::all_of(name, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E;
  });
}

// Only plain files without scene or recipe pass. A mapped file must have content and may reach
// kMaxPartSize; an unmapped one is a single chunk of at most 16,777,216 bytes, so 20,000,000 bytes
// pass only when mapped. An unmapped size of 0 needs the id of no bytes.
bool file_is_allowed(const cas::FileSpec& file) {
  if (file.mode != cas::kModePlain || file.scene != 0 || file.recipe) return false;
  if (file.size > kMaxPartSize) return false;
  if (file.mapped) return file.size != 0;
  if (file.size > kMaxSingleChunkSize) return false;
  return file.size != 0 || file.id == empty_chunk_id();
}

std::optional<Part> read_part(Reader& in) {
  auto kind = in.byte();
  auto name_len = in.byte();
  if (!kind || !name_len) return std::nullopt;
  auto name = in.take(*name_len);
  auto hash = in.take(32);
  auto file_bytes = in.take(cas::FileSpec::kLen);
  if (!name || !hash || !file_bytes) return std::nullopt;
  Part part;
  part.kind = *kind;
  part.name.assign(name->begin(), name->end());
  // The length byte could say up to 255, so the limit of 120 is tested here. An empty name passes.
  if (part.name.size() > kMaxPartName || !printable(part.name)) return std::nullopt;
  part.hash = cas::Hash32::from_span(hash->first<32>());
  auto file = cas::FileSpec::from_bytes(*file_bytes);
  if (!file || !file_is_allowed(*file)) return std::nullopt;
  part.file = *file;
  return part;
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Low byte first whatever the machine's own order: 258 is written as 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::array<std::uint8_t, 16> check_of(std::string_view context, std::span<const std::uint8_t> bytes) {
  const cas::Hash32 full = cas::blake3::domain_hash(context, bytes);
  std::array<std::uint8_t, 16> check{};
  std::memcpy(check.data(), full.data(), check.size());
  return check;
}

const cas::Hash32& empty_chunk_id() {
  // Computed at the first call; the language makes sure that threads arriving together wait for
  // the one value.
  static const cas::Hash32 id = cas::packframe::chunk_id({});
  return id;
}

std::vector<std::uint8_t> Record::encode() const {
  std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
  out.push_back(1);
  // encode tests nothing itself. The caller keeps to kMaxParts parts of different kinds, with
  // names and files that read_part accepts, or decode will refuse the result.
  out.push_back(static_cast<std::uint8_t>(parts.size()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), key.bytes.begin(), key.bytes.end());
  put_u64(out, time);
  for (const Part& part : parts) {
    out.push_back(part.kind);
    out.push_back(static_cast<std::uint8_t>(part.name.size()));
    out.insert(out.end(), part.name.begin(), part.name.end());
    out.insert(out.end(), part.hash.bytes.begin(), part.hash.bytes.end());
    platform::Bytes file = part.file.to_bytes();
    out.insert(out.end(), file.begin(), file.end());
  }
  // Covers everything written so far, so it has to come after the last part.
  auto check = check_of(kRecordContext, out);
  out.insert(out.end(), check.begin(), check.end());
  return out;
}

namespace {

std::optional<Record> decode_checked(const cas::Hash32& key, std::span<const std::uint8_t> bytes);

// A server decodes the same few records for answer after answer, each time
// hashing them to check them: decoding is a function of the key and the
// bytes alone, so each thread keeps what it decoded last for the same two.
class DecodedLately {
 public:
  static constexpr std::size_t kKept = 16;
  // Together with kKept this bounds the record bytes a thread keeps to 16 times 1024.
  static constexpr std::size_t kLongestKept = 1024;

  std::optional<Record> decode(const cas::Hash32& key, std::span<const std::uint8_t> bytes) {
    for (const Kept& kept : kept_) {
      // The bytes are compared as well as the key, so a record replaced under the same key is
      // decoded afresh. used keeps a slot that was never filled from matching.
      if (kept.used && kept.key == key && std::ranges::equal(kept.bytes, bytes)) return kept.record;
    }
    std::optional<Record> record = decode_checked(key, bytes);
    // Failures are not kept: bytes that were refused are tested again in full the next time.
    if (record && bytes.size() <= kLongestKept) {
      kept_[next_] = {true, key, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), *record};
      // Slots are overwritten in turn, so the seventeenth record kept replaces the first, however
      // often that one was asked for.
      next_ = (next_ + 1) % kKept;
    }
    return record;
  }

 private:
  struct Kept {
    bool used = false;
    cas::Hash32 key;
    std::vector<std::uint8_t> bytes;
    Record record;
  };
  std::array<Kept, kKept> kept_{};
  std::size_t next_ = 0;
};

}  // namespace

std::optional<Record> Record::decode(const cas::Hash32& key, std::span<const std::uint8_t> bytes) {
  thread_local DecodedLately lately;
  return lately.decode(key, bytes);
}

namespace {

std::optional<Record> decode_checked(const cas::Hash32& key, std::span<const std::uint8_t> bytes) {
  // Comes first, because splitting off the check needs at least its 16 bytes, and overlong input
  // is turned away before any hashing.
  if (bytes.size() < kMinLen || bytes.size() > kMaxRecordLen) return std::nullopt;
  const auto body = bytes.first(bytes.size() - kCheckLen);
  const auto check = check_of(kRecordContext, body);
  if (!std::ranges::equal(check, bytes.last(kCheckLen))) return std::nullopt;
  // The check can hold over a body of any length, so this must come before the fixed offsets below
  // are read.
  if (body.size() < kHeadLen) return std::nullopt;
  if (!std::equal(std::begin(kMagic), std::end(kMagic), body.begin())) return std::nullopt;
  if (body[4] != 1 || body[5] > kMaxParts || body[6] != 0 || body[7] != 0) return std::nullopt;
  Record record;
  record.key = cas::Hash32::from_span(body.subspan<8, 32>());
  // A sound record lying under the wrong key is refused here, as its check alone would not show
  // that.
  if (record.key != key) return std::nullopt;
  // The time follows 8 bytes of head and 32 of key, hence offset 40.
  record.time = platform::le::load64(body.data() + 40);
  Reader in(body.subspan(kHeadLen));
  for (std::uint8_t i = 0; i < body[5]; ++i) {
    auto part = read_part(in);
    // A second part of the same kind spoils the record, so in a decoded one part_of_kind has at
    // most one part to find.
    if (!part || record.part_of_kind(part->kind)) return std::nullopt;
    record.parts.push_back(std::move(*part));
  }
  // The counted parts must fill the body exactly; bytes left over make the record invalid.
  if (!in.at_end()) return std::nullopt;
  return record;
}

}  // namespace

std::uint64_t Record::size() const {
  std::uint64_t total = 0;
  // For a decoded record the sum cannot overflow: at most 4 parts of 2 GiB each, which is 8 GiB.
  for (const Part& part : parts) total += part.file.size;
  return total;
}

const Part* Record::part_of_kind(std::uint8_t kind) const {
  auto found = std::ranges::find(parts, kind, &Part::kind);
  // The pointer leads into parts and is good only until that vector changes or the record goes.
  return found == parts.end() ? nullptr : &*found;
}

namespace {

// The few contexts are asked for over and over, one lookup each: each
// thread remembers the modes it derived rather than hash a context again.
const cas::blake3::HashMode& mode_for(std::string_view context) {
  struct Derived {
    std::string context;
    cas::blake3::HashMode mode;
  };
  constexpr std::size_t kMostRemembered = 16;
  thread_local std::vector<Derived> derived;
  for (const Derived& one : derived) {
    // The reference holds only until the next call on this thread, which may shift or move the
    // entries; key_of uses it at once.
    if (one.context == context) return one.mode;
  }
  // With 16 modes kept the oldest goes, even if it was used a moment ago.
  if (derived.size() == kMostRemembered) derived.erase(derived.begin());
  derived.push_back({std::string(context), cas::blake3::HashMode::derive_key(context)});
  return derived.back().mode;
}

// Each part with its length before it, so that no two lists of parts read
// as the same bytes.
void add_part(cas::blake3::Hasher& hasher, std::span<const std::uint8_t> part) {
  // "ab" goes in as 2 0 0 0 a b, while "a" and "b" go in as 1 0 0 0 a 1 0 0 0 b.
  std::uint8_t len[4];
  platform::le::store32(len, static_cast<std::uint32_t>(part.size()));
  hasher.update(std::span<const std::uint8_t>(len, 4));
  hasher.update(part);
}

}  // namespace

cas::Hash32 key_of(std::string_view context, std::span<const std::span<const std::uint8_t>> parts) {
  cas::blake3::Hasher hasher(mode_for(context));
  for (auto part : parts) add_part(hasher, part);
  return cas::Hash32(hasher.finalize());
}

cas::Hash32 key_of(std::string_view context, std::initializer_list<std::string_view> parts) {
  cas::blake3::Hasher hasher(mode_for(context));
  for (std::string_view part : parts) add_part(hasher, {reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
  return cas::Hash32(hasher.finalize());
}

// Every answer names its IoHash: the 20 bytes written out, without the
// other twelve.
std::string io_hash(const cas::Hash32& hash) {
  std::string text;
  text.reserve(40);
  cas::hex::append(text, hash.span().first<20>());
  return text;
}

}  // namespace tarnel::ddc
