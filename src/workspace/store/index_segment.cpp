/*
 * Keeps chunk records as one sorted array of fixed-width bytes and answers lookups by binary
 * search over it. Building runs from pack listings through from_chunks, which sorts the records,
 * drops repeated ids and lays them out; encode then puts a header and the pack table before that
 * array and a hash after it. Decoding runs the other way and copies the records in only once the
 * lengths, the hash, the pack table and the records have passed their checks. Both paths leave the
 * ids strictly ascending, which find relies on.
 */
#include "workspace/store/index_segment.h"

#include <algorithm>
#include <cstring>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/try.h"
#include "workspace/store/index_format.h"

namespace tarnel::workspace::store {
namespace {

namespace le = platform::le;
using namespace index_format;
using cas::packframe::Entry;

std::unexpected<WorkspaceError> damaged(const char* phrase) {
  return std::unexpected(WorkspaceError::damaged(phrase));
}

// Lays out 32 id bytes, four 32-bit numbers, one transform byte and three zero bytes: 32 + 16 + 1
// + 3 = 52. read_record loads from the same offsets, so the two must change together, and the id
// must stay first because compare_id is given the start of a record.
void append_record(platform::Bytes& out, const ChunkRecord& record) {
  out.insert(out.end(), record.entry.id.bytes.begin(), record.entry.id.bytes.end());
  le::append32(out, record.pack);
  le::append32(out, record.entry.offset);
  le::append32(out, record.entry.stored);
  le::append32(out, record.entry.raw);
  le::append8(out, record.entry.transform);
  out.insert(out.end(), 3, 0);
}

ChunkRecord read_record(const std::uint8_t* at) {
  ChunkRecord record;
  std::memcpy(record.entry.id.bytes.data(), at, 32);
  record.pack = le::load32(at + 32);
  record.entry.offset = le::load32(at + 36);
  record.entry.stored = le::load32(at + 40);
  record.entry.raw = le::load32(at + 44);
  record.entry.transform = at[48];
  return record;
}

bool padding_is_zero(const std::uint8_t* record) {
  return record[kRecordPaddingAt] == 0 && record[kRecordPaddingAt + 1] == 0 &&
         record[kRecordPaddingAt + 2] == 0;
}

bool places_chunk_soundly(const Entry& entry, std::uint64_t pack_len) {
  // Summed in 64 bits: in 32 bits, offset 4294967295 plus stored 1 would wrap to 0 and pass the
  // end test below. The subtraction there needs a pack_len of at least kTailLen; decode holds each
  // length to kMinPackLen before any record gets here.
  std::uint64_t end = std::uint64_t{entry.offset} + entry.stored;
  return entry.offset >= cas::packframe::kHeaderLen && entry.stored != 0 &&
         end <= pack_len - cas::packframe::kTailLen && entry.raw != 0 && entry.raw <= kMaxRawLen;
}

// An add asks every segment for every chunk, each by a binary search: ids
// are random, so the first eight bytes, compared as one number in the order
// memcmp gives them, nearly always settle it without a call.
int compare_id(const std::uint8_t* a, const std::uint8_t* b) {
  const std::uint64_t head_a = platform::be::load64(a);
  const std::uint64_t head_b = platform::be::load64(b);
  if (head_a != head_b) return head_a < head_b ? -1 : 1;
  return std::memcmp(a + 8, b + 8, 24);
}

WorkspaceResult<void> check_records(std::span<const std::uint8_t> records,
                                    const std::vector<PackRef>& packs) {
  const std::uint8_t* previous = nullptr;
  for (std::size_t at = 0; at < records.size(); at += kRecordLen) {
    const std::uint8_t* raw = records.data() + at;
    // Equal ids are refused as well as descending ones, so a chunk has one record and the result
    // of find does not depend on where its search lands.
    if (previous && compare_id(previous, raw) >= 0)
      return damaged("an index segment's chunks are not in order");
    if (!padding_is_zero(raw))
      return damaged("an index segment has a record that is not laid out as one");
    ChunkRecord record = read_record(raw);
    // Must come before packs is indexed below: with two packs listed, numbers 0 and 1 pass and 2
    // is refused.
    if (record.pack >= packs.size())
      return damaged("an index segment names a Packframe it does not list");
    if (!places_chunk_soundly(record.entry, packs[record.pack].length)) {
      return damaged("an index segment places a chunk where none can be");
    }
    previous = raw;
  }
  return {};
}

}  // namespace

IndexSegment IndexSegment::of(std::span<const PackListing> packs) {
  std::vector<PackRef> table;
  std::vector<ChunkRecord> records;
  for (const PackListing& pack : packs) {
    auto number = static_cast<std::uint32_t>(table.size());
    table.push_back({pack.id, pack.length});
    for (const Entry& entry : pack.entries) records.push_back({number, entry});
  }
  return from_chunks(std::move(table), std::move(records));
}

IndexSegment IndexSegment::from_chunks(std::vector<PackRef> packs,
                                       std::vector<ChunkRecord> records) {
  // Ties on id go to the lower pack number, and unique keeps the first of each run: a chunk listed
  // in packs 3 and 1 keeps the record of pack 1. The id order used here has to agree with
  // compare_id, or find would miss chunks that are present.
  std::ranges::stable_sort(records, [](const ChunkRecord& a, const ChunkRecord& b) {
    if (a.entry.id != b.entry.id) return a.entry.id < b.entry.id;
    return a.pack < b.pack;
  });
  auto repeats = std::ranges::unique(records, {}, [](const ChunkRecord& r) { return r.entry.id; });
  records.erase(repeats.begin(), repeats.end());

  IndexSegment segment;
  segment.packs_ = std::move(packs);
  segment.records_.reserve(records.size() * kRecordLen);
  for (const ChunkRecord& record : records) append_record(segment.records_, record);
  return segment;
}

std::size_t IndexSegment::record_count() const {
  return records_.size() / kRecordLen;
}

platform::Bytes IndexSegment::encode() const {
  platform::Bytes out(kMagic.begin(), kMagic.end());
  out.reserve(kHeaderLen + packs_.size() * kPackEntryLen + records_.size() + kCheckLen);
  le::append16(out, kVersion);
  le::append16(out, 0);
  le::append32(out, static_cast<std::uint32_t>(packs_.size()));
  le::append32(out, static_cast<std::uint32_t>(record_count()));
  for (const PackRef& pack : packs_) {
    out.insert(out.end(), pack.id.bytes.begin(), pack.id.bytes.end());
    le::append64(out, pack.length);
  }
  out.insert(out.end(), records_.begin(), records_.end());
  // The hash covers all that precedes it, header and counts included, so it is taken before its
  // own bytes are appended.
  cas::Hash32 check = cas::blake3::domain_hash(kIndexContext, out);
  out.insert(out.end(), check.bytes.begin(), check.bytes.end());
  return out;
}

WorkspaceResult<IndexSegment> IndexSegment::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxSegmentLen) return damaged("an index segment is longer than any can be");
  if (bytes.size() < kMinLenToLookAt) return damaged("an index segment is cut short");
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
    return damaged("this is not an index segment");
  if (le::load16(&bytes[4]) != kVersion || le::load16(&bytes[6]) != 0) {
    return damaged("an index segment is of a version this Tarnel cannot read");
  }
  // Tested after the version, so a short segment of another version is reported as unreadable by
  // version and not as cut short.
  if (bytes.size() < kHeaderLen + kCheckLen) return damaged("an index segment is cut short");

  // Widened to 64 bits so that the products below cannot wrap. With 2 packs and 3 records, at the
  // 40 and 52 bytes encode writes for each, 80 + 156 = 236 bytes must lie between header and
  // check.
  const std::uint64_t pack_count = le::load32(&bytes[8]);
  const std::uint64_t record_count = le::load32(&bytes[12]);
  const std::uint64_t records_at = kHeaderLen + kPackEntryLen * pack_count;
  if (bytes.size() != records_at + kRecordLen * record_count + kCheckLen) {
    return damaged("an index segment's counts do not match its length");
  }
  const std::size_t checked_len = bytes.size() - kCheckLen;
  cas::Hash32 check = cas::blake3::domain_hash(kIndexContext, bytes.first(checked_len));
  if (!cas::same_id(check, cas::Hash32::from_span(bytes.subspan(checked_len).first<32>()))) {
    return damaged("an index segment's bytes do not match its check");
  }

  IndexSegment segment;
  segment.packs_.reserve(pack_count);
  for (std::uint64_t i = 0; i < pack_count; ++i) {
    const std::uint8_t* at = &bytes[kHeaderLen + kPackEntryLen * i];
    PackRef pack{cas::Hash32::from_span(std::span<const std::uint8_t, 32>(at, 32)),
                 le::load64(at + 32)};
    if (pack.length < kMinPackLen || pack.length > kMaxPackLen) {
      return damaged("an index segment lists a Packframe of a length none can have");
    }
    segment.packs_.push_back(pack);
  }
  auto records = bytes.subspan(records_at, kRecordLen * record_count);
  // Needs the complete pack table, since each record's place is judged against the length of the
  // pack it names.
  TARNEL_TRY(check_records(records, segment.packs_));
  segment.records_.assign(records.begin(), records.end());
  return segment;
}

std::optional<ChunkRecord> IndexSegment::record(std::size_t n) const {
  if (n >= record_count()) return std::nullopt;
  const std::uint8_t* at = records_.data() + n * kRecordLen;
  if (!padding_is_zero(at)) return std::nullopt;
  return read_record(at);
}

std::optional<Location> IndexSegment::find(const cas::Hash32& chunk) const {
  std::size_t low = 0;
  std::size_t high = record_count();
  // The match, if there is one, lies in [low, high). With 5 records the first probe is 2; if that
  // id is too small, low becomes 3 and the next probe is 4.
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    int order = compare_id(records_.data() + middle * kRecordLen, chunk.data());
    if (order < 0) {
      low = middle + 1;
    } else if (order > 0) {
      high = middle;
    } else {
      auto found = record(middle);
      // from_chunks does not test pack numbers, so a number outside the table is caught here and
      // gives nothing instead of reading past the end of packs_.
      if (!found || found->pack >= packs_.size()) return std::nullopt;
      const PackRef& pack = packs_[found->pack];
      return Location{pack.id, found->entry, pack.length};
    }
  }
  return std::nullopt;
}

}  // namespace tarnel::workspace::store
