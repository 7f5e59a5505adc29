/*
 * Reads a Packframe from its end. read_tail checks the 48-byte tail against the total length, then
 * either asks for more bytes or passes the directory to read_directory, which checks the entries
 * and builds the id-sorted index that PackDirectory::find searches. The pack's id is copied from
 * the tail; no hash is computed here.
 */
#include <algorithm>
#include <numeric>

#include "cas/packframe.h"
#include "platform/try.h"

namespace tarnel::cas::packframe {
namespace {

std::unexpected<PackError> fail(PackErrorKind kind, std::uint64_t value = 0) {
  return std::unexpected(PackError::of(kind, value));
}

Entry read_entry(const std::uint8_t* at) {
  Entry entry;
  std::copy(at, at + 32, entry.id.bytes.begin());
  entry.offset = platform::le::load32(at + 32);
  entry.stored = platform::le::load32(at + 36);
  entry.raw = platform::le::load32(at + 40);
  entry.transform = at[44];
  return entry;
}

bool padding_is_zero(const std::uint8_t* at) {
  return at[kEntryPaddingAt] == 0 && at[kEntryPaddingAt + 1] == 0 && at[kEntryPaddingAt + 2] == 0;
}

}  // namespace

const Entry* PackDirectory::find(const Hash32& chunk) const {
  // The search needs by_id sorted by the ids its indices lead to. It lands on the first id not
  // below the wanted one, so equality is still to be tested. The pointer returned points into
  // entries and lasts only while that vector is unchanged.
  auto it = std::lower_bound(by_id.begin(), by_id.end(), chunk,
                             [&](std::uint32_t index, const Hash32& id) { return entries[index].id < id; });
  if (it == by_id.end() || entries[*it].id != chunk) return nullptr;
  return &entries[*it];
}

PackResult<TailRead> read_tail(std::span<const std::uint8_t> end_bytes, std::uint64_t total_len,
                               const std::optional<Hash32>& expected_id) {
  const std::uint64_t n = total_len;
  const std::uint64_t m = end_bytes.size();
  if (n > kMaxReadLen) return fail(PackErrorKind::TooLong, n);
  if (n < kHeaderLen + kTailLen) return fail(PackErrorKind::EndsEarly);
  if (m > n) return fail(PackErrorKind::WrongRanges);
  // A pack of 1,000,000 bytes is asked for from 934,464, one under 64 KiB from 0. Either way the
  // next call holds at least the tail, as n is 68 or more.
  if (m < kTailLen) return FetchFrom{n > kTailFetchLen ? n - kTailFetchLen : 0};

  const std::uint8_t* tail = end_bytes.data() + (m - kTailLen);
  std::uint64_t directory_offset = platform::le::load64(tail);
  std::uint32_t directory_len = platform::le::load32(tail + 8);
  std::uint32_t count = platform::le::load32(tail + 12);
  Hash32 id = Hash32::from_span(std::span<const std::uint8_t, 32>(tail + 16, 32));

  if (count > kMaxChunks || std::uint64_t{directory_len} != kEntryLen * count) return fail(PackErrorKind::WrongCounts);
  // n is at most 68 MiB, so once the offset is within it the sum cannot overflow.
  if (directory_offset < kHeaderLen || directory_offset > n || directory_offset + directory_len + kTailLen != n) {
    return fail(PackErrorKind::DirectoryMisplaced);
  }
  // Checked before any further fetch, so a wrong pack costs no read of its directory.
  if (expected_id && !same_id(*expected_id, id)) return fail(PackErrorKind::NotTheOneAskedFor);
  // The first byte held lies at n - m. With n = 1000 and m = 200 that is 800: a directory at 712
  // has to be fetched, while one at 856 starts 56 bytes into end_bytes.
  if (directory_offset < n - m) return FetchFrom{directory_offset};

  auto directory = TARNEL_TRY(read_directory(end_bytes.subspan(directory_offset - (n - m), directory_len), count, directory_offset));
  // read_directory sees no tail, so the id and total length are filled in here.
  directory.id = id;
  directory.total_len = n;
  return directory;
}

PackResult<PackDirectory> read_directory(std::span<const std::uint8_t> directory, std::uint32_t count,
                                         std::uint64_t directory_offset) {
  if (directory.size() % kEntryLen != 0 || directory.size() != kEntryLen * std::uint64_t{count}) {
    return fail(PackErrorKind::DirectoryMisplaced);
  }
  PackDirectory out;
  out.entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* at = directory.data() + kEntryLen * i;
    Entry entry = read_entry(at);
    // The sum is taken in 64 bits, since two 32-bit fields could wrap and seem to fit.
    bool fits = entry.offset >= kHeaderLen && std::uint64_t{entry.offset} + entry.stored <= directory_offset;
    if (!padding_is_zero(at) || !layout_is_valid(entry) || !fits) return fail(PackErrorKind::BadEntry, i);
    out.entries.push_back(entry);
  }

  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto& entries = out.entries;
  // In offset order each record need only be compared with its neighbour. After a record at 20 of
  // 100 bytes the next may start at 120 or later; gaps are allowed.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].offset < entries[b].offset; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Entry& before = entries[order[k - 1]];
    if (entries[order[k]].offset < std::uint64_t{before.offset} + before.stored) {
      return fail(PackErrorKind::BadEntry, order[k]);
    }
  }

  // Sorting by id puts duplicates side by side. Equal ids may still be in offset order, so max
  // picks the one later in the directory.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (entries[order[k]].id == entries[order[k - 1]].id) {
      return fail(PackErrorKind::BadEntry, std::max(order[k], order[k - 1]));
    }
  }
  out.by_id = std::move(order);
  return out;
}

}  // namespace tarnel::cas::packframe
