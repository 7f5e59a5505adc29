// Decodes arbitrary bytes as an index segment, as they are and with a true
// check appended (so that the tests behind the check are reached): an
// accepted segment encodes back to the same bytes and finds each of its
// records. Then builds a segment from records taken from the bytes and
// checks that it decodes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "cas/blake3.h"
#include "platform/bytes.h"
#include "workspace/store/index_format.h"
#include "workspace/store/index_segment.h"

using namespace tarnel::workspace::store;

namespace {

void decode_and_search(std::span<const std::uint8_t> bytes) {
  auto segment = IndexSegment::decode(bytes);
  if (!segment) return;
  auto again = segment->encode();
  if (again.size() != bytes.size() || std::memcmp(again.data(), bytes.data(), bytes.size()) != 0) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < segment->record_count(); ++i) {
    auto record = segment->record(i);
    if (!record) __builtin_trap();
    auto found = segment->find(record->entry.id);
    if (!found || found->entry != record->entry) __builtin_trap();
  }
}

void build_and_decode(std::span<const std::uint8_t> bytes) {
  std::vector<PackRef> packs = {{{}, 1 << 20}, {{}, 1 << 16}};
  packs[1].id.bytes[0] = 1;
  std::vector<ChunkRecord> records;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    ChunkRecord record;
    std::memcpy(record.entry.id.bytes.data(), bytes.data() + at, 4);
    record.pack = bytes[at + 4] & 1;
    record.entry.offset = 20 + bytes[at + 5];
    record.entry.stored = 1 + bytes[at + 6];
    record.entry.raw = 1 + bytes[at + 7];
    records.push_back(record);
  }
  auto built = IndexSegment::from_chunks(packs, records);
  auto decoded = IndexSegment::decode(built.encode());
  if (!decoded || decoded->record_count() != built.record_count()) __builtin_trap();
  for (const ChunkRecord& record : records) {
    if (!decoded->find(record.entry.id)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  decode_and_search(bytes);
  tarnel::platform::Bytes sealed(bytes.begin(), bytes.end());
  auto check = tarnel::cas::blake3::domain_hash(index_format::kIndexContext, sealed);
  sealed.insert(sealed.end(), check.bytes.begin(), check.bytes.end());
  decode_and_search(sealed);
  build_and_decode(bytes);
  return 0;
}
