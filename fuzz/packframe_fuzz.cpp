// Reads arbitrary bytes as a Packframe from its end, as a reader of a remote
// one would, and decodes every record it accepts; decodes the bytes as one
// record under an entry taken from their first 16 bytes; and packs the bytes
// as chunks, damages one byte of the Packframe, and checks that every chunk
// read back is either refused or exactly what was packed.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>
#include <span>

#include "cas/packframe.h"

using namespace tarnel::cas::packframe;

namespace {

void read_and_decode(std::span<const std::uint8_t> pack) {
  std::span<const std::uint8_t> at_hand;
  for (int call = 0; call < 3; ++call) {
    auto read = read_tail(at_hand, pack.size());
    if (!read) return;
    if (auto* fetch = std::get_if<FetchFrom>(&*read)) {
      if (fetch->offset > pack.size()) __builtin_trap();
      at_hand = pack.subspan(fetch->offset);
      continue;
    }
    const PackDirectory& dir = std::get<PackDirectory>(*read);
    for (const Entry& entry : dir.entries) {
      if (std::uint64_t{entry.offset} + entry.stored > pack.size()) __builtin_trap();
      auto raw = decode(entry, pack.subspan(entry.offset, entry.stored));
      if (raw && raw->size() != entry.raw) __builtin_trap();
    }
    return;
  }
  __builtin_trap();  // more than three reads
}

void decode_one(std::span<const std::uint8_t> data) {
  if (data.size() < 16) return;
  Entry entry;
  entry.raw = (data[0] | data[1] << 8 | data[2] << 16) % (1 << 20) + 1;  // keep runs short
  entry.transform = data[3] % 8;
  entry.stored = static_cast<std::uint32_t>(data.size() - 16);
  auto record = data.subspan(16);
  auto raw = decode(entry, record);
  if (raw && raw->size() != entry.raw) __builtin_trap();
}

void pack_damage_and_read(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return;
  std::uint8_t transform = data[0] % kTransformCount;
  std::size_t damage_at = data[1] | data[2] << 8;
  std::uint8_t damage = data[3];
  auto chunks = data.subspan(4);
  Writer writer;
  writer.set_outboards(true);
  std::vector<std::span<const std::uint8_t>> added;
  for (std::size_t at = 0; at < chunks.size();) {
    std::size_t len = std::min<std::size_t>(1 + chunks[at] * 7, chunks.size() - at);
    auto chunk = chunks.subspan(at, len);
    at += len;
    auto result = writer.add(chunk, static_cast<Transform>(transform));
    if (!result) __builtin_trap();
    if (result->status == Writer::Status::Added) added.push_back(chunk);
  }
  Bytes pack = std::move(writer).finish().bytes;
  if (damage != 0) pack[damage_at % pack.size()] ^= damage;

  auto read = read_tail(pack, pack.size());
  if (!read) return;
  if (!std::holds_alternative<PackDirectory>(*read)) __builtin_trap();  // the whole Packframe was given
  const PackDirectory& dir = std::get<PackDirectory>(*read);
  for (const auto& chunk : added) {
    const Entry* entry = dir.find(chunk_id(chunk));
    if (!entry) continue;  // its id was damaged
    auto raw = decode(*entry, std::span(pack).subspan(entry->offset, entry->stored));
    if (raw && !std::equal(raw->begin(), raw->end(), chunk.begin(), chunk.end())) __builtin_trap();
    if (!raw && damage == 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  read_and_decode(bytes);
  decode_one(bytes);
  pack_damage_and_read(bytes);
  return 0;
}
