// Unwrapping zip archives: each entry's data, inflated where it was deflated,
// becomes the canonical stream; every other byte stays in the recipe's gaps.

#include "dewrap/unwrap_zip.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "dewrap/crc32.h"
#include "dewrap/deflate.h"
#include "dewrap/zstd.h"
#include "platform/byte_order.h"
#include "platform/try.h"

namespace tarnel::dewrap {
namespace {

using Input = std::span<const std::uint8_t>;
namespace zf = zip_format;

// Splits a zip archive into the data of its entries, joined in file order as the canonical stream,
// and the gaps of other bytes around them. dewrap_zip finds the end record, reads the central
// directory, sorts its records by local offset and walks them with pos marking the end of the last
// data taken. entry_codec decides for each entry how its data is decoded and restored. The finders
// for the end record, the ZIP64 records and the ZIP64 extra field only locate structures and
// change nothing.
constexpr std::uint8_t kZipDeflateLevel = 6;
constexpr std::size_t kFirstCanonicalRoom = 65536;

// Written as at <= size - 4, after the size test, because at + 4 could wrap for a very large
// offset.
bool has_signature(Input in, std::size_t at, const std::uint8_t (&sig)[4]) {
  return in.size() >= 4 && at <= in.size() - 4 && std::memcmp(&in[at], sig, 4) == 0;
}

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Sum of the sizes the records declare, known before anything is inflated.
  std::uint64_t uncompressed_sum = 0;
  std::vector<ZipCdRecord> records;
};

// end_record must point at a complete end record, as find_zip_end_record returns it. Records come
// back in directory order, which need not be the order of the data in the file.
DewrapResult<CentralDirectory> read_central_directory(Input in, std::size_t end_record, std::size_t limit) {
  CentralDirectory cd;
  const std::uint16_t total = platform::le::load16(&in[end_record + 10]);
  cd.size = platform::le::load32(&in[end_record + 12]);
  cd.offset = platform::le::load32(&in[end_record + 16]);
  // Both fields are 32-bit values held in 64 bits, so the sum cannot wrap. From here on the table
  // is known to end at or before the end record, and so within the input.
  if (end_record < cd.offset + cd.size) {
    return std::unexpected(DewrapError::corrupt_stream("zip central directory out of bounds"));
  }
  // total comes from the file, so the reservation is capped and grows only as real records are
  // read.
  cd.records.reserve(std::min<std::size_t>(total, zf::kFirstReserveRecords));
  std::uint64_t q = cd.offset;
  const std::uint64_t table_end = cd.offset + cd.size;
  while (cd.records.size() < total) {
    if (in.size() - q < zf::kCentralEntryLen) return std::unexpected(DewrapError::truncated_input());
    if (!has_signature(in, q, zf::kCentralSignature)) {
      return std::unexpected(DewrapError::corrupt_stream("invalid zip central directory signature"));
    }
    const std::uint8_t* e = &in[q];
    ZipCdRecord r;
    r.method = platform::le::load16(e + 10);
    r.crc32 = platform::le::load32(e + 16);
    r.compressed_size = platform::le::load32(e + 20);
    r.uncompressed_size = platform::le::load32(e + 24);
    r.local_offset = platform::le::load32(e + 42);
    // Kept so that dewrap_zip can later say where this record's CRC and local offset fields lie.
    r.cd_offset = q;
    if (__builtin_add_overflow(cd.uncompressed_sum, r.uncompressed_size, &cd.uncompressed_sum)) {
      cd.uncompressed_sum = std::numeric_limits<std::uint64_t>::max();
    }
    // Refuses an archive by its declared sizes alone. With a limit of 1000, entries of 600 and 500
    // bytes fail at the second record, where the sum reaches 1100.
    if (cd.uncompressed_sum > limit) {
      return std::unexpected(DewrapError::output_too_large(cd.uncompressed_sum, limit));
    }
    // The name, extra field and comment follow the fixed part, so a 10-byte name and a 5-byte
    // comment move q on by kCentralEntryLen + 15.
    const std::uint64_t next = q + zf::kCentralEntryLen + platform::le::load16(e + 28) + platform::le::load16(e + 30) + platform::le::load16(e + 32);
    if (next > table_end) {
      return std::unexpected(DewrapError::corrupt_stream("zip central directory entry overruns table"));
    }
    cd.records.push_back(r);
    q = next;
  }
  // Reading stops at total records even if the table has bytes left; those end up in the last gap
  // with the rest of the directory.
  return cd;
}

struct EntryCodec {
  ZipCodec codec;
  Input canonical;  // points into `inflated` or into the input
};

// The canonical view returned points either into data or into inflated, so the caller must keep
// both alive until it has copied the bytes.
DewrapResult<EntryCodec> entry_codec(const ZipCdRecord& r, std::uint16_t flags, Input data, Bytes& inflated) {
  // Encrypted data cannot be inflated here, nor its checksum tested, so this comes before the
  // method is looked at.
  if ((flags & zf::kFlagEncrypted) != 0) return EntryCodec{{ZipCodec::Verbatim{}}, data};
  if (r.method == 0) {
    if (r.compressed_size != r.uncompressed_size) {
      return std::unexpected(DewrapError::corrupt_stream("stored zip entry size mismatch"));
    }
    const std::uint32_t actual = crc32(data);
    if (actual != r.crc32) return std::unexpected(DewrapError::checksum_mismatch(r.crc32, actual));
    return EntryCodec{{ZipCodec::Store{}}, data};
  }
  // Methods other than deflate are passed through undecoded. Their CRC is not compared, as it
  // covers the uncompressed content, which is not at hand.
  if (r.method != 8) return EntryCodec{{ZipCodec::Verbatim{}}, data};
  auto stream = TARNEL_TRY(deflate::decompress_deflate_stream(data, {}, static_cast<std::size_t>(r.uncompressed_size)));
  // Both ends must agree with the directory: the output length, and the input used, so that no
  // bytes left after the deflate stream are dropped unnoticed.
  if (stream.output.size() != r.uncompressed_size || stream.consumed != r.compressed_size) {
    return std::unexpected(DewrapError::corrupt_stream("deflate zip entry length mismatch"));
  }
  inflated = std::move(stream.output);
  const std::uint32_t actual = crc32(inflated);
  if (actual != r.crc32) return std::unexpected(DewrapError::checksum_mismatch(r.crc32, actual));
  // Zip does not record the exact level, so a single one is tried; a match saves keeping the
  // compressed data.
  const Bytes again = deflate::compress_deflate_with_dict(inflated, {}, kZipDeflateLevel);
  if (again.size() == data.size() && std::equal(again.begin(), again.end(), data.begin())) {
    return EntryCodec{{ZipCodec::Deflate{kZipDeflateLevel}}, inflated};
  }
  return EntryCodec{{ZipCodec::DeflateRaw{zstd::xxhash64(inflated), Bytes(data.begin(), data.end())}}, inflated};
}

// The whole archive becomes the canonical stream, with no payload in the recipe.
Dewrapped zip_as_is(Input in) {
  Dewrapped out;
  out.canonical.assign(in.begin(), in.end());
  out.recipe.kind = ContainerKind::Zip;
  out.kind = ContainerKind::Zip;
  return out;
}

}  // namespace

// Searches backwards, because the end record is followed by a comment of variable length. With
// comment_must_reach_end the stated comment length has to fill the file exactly, which rules out a
// signature that merely occurs inside a comment.
std::optional<std::size_t> find_zip_end_record(Input bytes, bool comment_must_reach_end) {
  if (bytes.size() < zf::kEndRecordLen) return std::nullopt;
  const std::size_t last = bytes.size() - zf::kEndRecordLen;
  const std::size_t first = bytes.size() > zf::kEndRecordLen + zf::kMaxCommentLen
                                ? bytes.size() - zf::kEndRecordLen - zf::kMaxCommentLen
                                : 0;
  // The test compares before it decrements, so p runs from last down to first inclusive and stops
  // correctly even when first is 0.
  for (std::size_t p = last + 1; p-- > first;) {
    if (!has_signature(bytes, p, zf::kEndSignature)) continue;
    if (!comment_must_reach_end || platform::le::load16(&bytes[p + 20]) == last - p) return p;
  }
  return std::nullopt;
}

// Three outcomes: an empty optional when no locator stands right before the end record, the two
// positions when both are found, and an error when a locator is there without its record.
DewrapResult<std::optional<Zip64Tail>> find_zip64_tail(Input bytes, std::size_t end_record) {
  if (end_record < zf::kZip64LocatorLen) return std::nullopt;
  const std::size_t locator = end_record - zf::kZip64LocatorLen;
  if (!has_signature(bytes, locator, zf::kZip64LocatorSignature)) return std::nullopt;
  // The record's length field counts what follows its first 12 bytes, so
  // the record that ends at the locator is the one it stands for.
  for (std::size_t p = locator; p-- > 0;) {
    if (!has_signature(bytes, p, zf::kZip64EndSignature) || locator - p < zf::kZip64EndFixedLen) continue;
    // Example: with the locator at 1000, a record at 944 must state 1000 - 944 - 12 = 44. A chance
    // signature in other data rarely passes this.
    if (platform::le::load64(&bytes[p + 4]) == locator - p - 12) return Zip64Tail{p, locator};
  }
  return std::unexpected(DewrapError::invalid_recipe("zip64 end record not found before its locator"));
}

// Returns where the field's data starts, past its 4-byte id and length, and how long it is. A
// header or field that runs out of bounds gives the same empty result as an absent one.
std::optional<ZipExtraData> find_local_zip64_extra(Input bytes, std::size_t header) {
  if (header > bytes.size() || bytes.size() - header < zf::kLocalHeaderLen) return std::nullopt;
  std::size_t at = header + zf::kLocalHeaderLen + platform::le::load16(&bytes[header + 26]);
  const std::size_t end = at + platform::le::load16(&bytes[header + 28]);
  if (end > bytes.size()) return std::nullopt;
  while (end - at >= 4) {
    const std::uint16_t id = platform::le::load16(&bytes[at]);
    const std::size_t len = platform::le::load16(&bytes[at + 2]);
    // Keeps at from passing end, on which the unsigned subtraction in the loop condition depends.
    if (end - at - 4 < len) return std::nullopt;
    if (id == zf::kZip64ExtraId) return ZipExtraData{at + 4, len};
    at += 4 + len;
  }
  return std::nullopt;
}

DewrapResult<Dewrapped> dewrap_zip(Input in, std::size_t limit) {
  if (in.size() < zf::kEndRecordLen) return std::unexpected(DewrapError::truncated_input());
  const auto end_record = find_zip_end_record(in, true);
  if (!end_record) return std::unexpected(DewrapError::corrupt_stream("zip archive missing valid EOCD record"));
  const std::uint8_t* eocd = &in[*end_record];
  if (platform::le::load16(eocd + 10) == 0xFFFF || platform::le::load32(eocd + 12) == 0xFFFFFFFF || platform::le::load32(eocd + 16) == 0xFFFFFFFF) {
    return zip_as_is(in);  // ZIP64 archives are kept whole
  }
  auto cd = TARNEL_TRY(read_central_directory(in, *end_record, limit));
  // Gaps and data are cut in file order, whatever order the directory lists them in.
  std::stable_sort(cd.records.begin(), cd.records.end(),
                   [](const ZipCdRecord& a, const ZipCdRecord& b) { return a.local_offset < b.local_offset; });

  Bytes canonical;
  canonical.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cd.uncompressed_sum, kFirstCanonicalRoom)));
  RecipePayload::Zip zip;
  zip.gaps.reserve(cd.records.size() + 1);
  zip.entries.reserve(cd.records.size());
  zip.local_offsets.reserve(cd.records.size());
  std::uint64_t pos = 0;
  for (const ZipCdRecord& r : cd.records) {
    // pos lies past the previous entry's header and data, so this also refuses two records that
    // name the same local header.
    if (r.local_offset < pos) return std::unexpected(DewrapError::corrupt_stream("overlapping zip local file entries"));
    if (r.local_offset > in.size() || in.size() - r.local_offset < zf::kLocalHeaderLen) {
      return std::unexpected(DewrapError::truncated_input());
    }
    if (!has_signature(in, r.local_offset, zf::kLocalSignature)) {
      return std::unexpected(DewrapError::corrupt_stream("invalid zip local file header signature"));
    }
    const std::uint8_t* local = &in[r.local_offset];
    const std::uint16_t flags = platform::le::load16(local + 6);
    // The name and extra lengths are taken from the local header, since its extra field may differ
    // in length from the one in the central directory.
    const std::uint64_t data_start = r.local_offset + zf::kLocalHeaderLen + platform::le::load16(local + 26) + platform::le::load16(local + 28);
    std::uint64_t data_end = 0;
    if (__builtin_add_overflow(data_start, r.compressed_size, &data_end)) {
      return std::unexpected(DewrapError::corrupt_stream("zip entry data overflow"));
    }
    // The directory lies within the input, so this also guarantees that the subspan below is in
    // range.
    if (data_end > cd.offset) {
      return std::unexpected(DewrapError::corrupt_stream("zip entry data overlaps central directory"));
    }
    const Input data = in.subspan(data_start, r.compressed_size);
    // Lives until the end of the iteration because codec.canonical may point into it; the bytes
    // are copied into canonical before then.
    Bytes inflated;
    auto codec = TARNEL_TRY(entry_codec(r, flags, data, inflated));

    // The gap runs from the end of the previous data through this local header, its name and extra
    // field, so anything lying between entries is kept too.
    zip.gaps.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(data_start));
    zip.local_offsets.push_back(static_cast<std::uint32_t>(r.local_offset));
    ZipEntryRecipe entry;
    entry.data_len = static_cast<std::uint32_t>(codec.canonical.size());
    entry.crc32 = r.crc32;
    entry.method = r.method;
    if ((flags & zf::kFlagDataDescriptor) == 0) {
      // Position of the CRC and size fields counted from the start of this gap: with the previous
      // data ending at 100 and the header at 116 it is 30. Entries with a data descriptor are left
      // without it, as their sizes follow the data.
      entry.local_sizes = static_cast<std::uint32_t>(r.local_offset - pos + 14);
    }
    // Still an absolute file position, at the same offsets 16 and 42 that read_central_directory
    // reads from; the loop below rebases it.
    entry.cd_crc_pos = static_cast<std::uint32_t>(r.cd_offset + 16);
    entry.cd_offset_pos = static_cast<std::uint32_t>(r.cd_offset + 42);
    entry.codec = std::move(codec.codec);
    canonical.insert(canonical.end(), codec.canonical.begin(), codec.canonical.end());
    zip.entries.push_back(std::move(entry));
    pos = data_end;
  }
  // Only now is pos the end of the last data, where the final gap starts, so the directory
  // positions can be made relative to it. If that gap starts at 480, a record at 500 has its CRC
  // at 516 - 480 = 36. All data ends before the directory, so nothing goes below zero.
  for (ZipEntryRecipe& entry : zip.entries) {
    entry.cd_crc_pos -= static_cast<std::uint32_t>(pos);
    entry.cd_offset_pos -= static_cast<std::uint32_t>(pos);
  }
  // The final gap holds the central directory, the end record and the comment. In an archive
  // without entries it is the whole file, and canonical stays empty.
  zip.gaps.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
  Dewrapped out;
  out.canonical = std::move(canonical);
  out.recipe = {ContainerKind::Zip, {std::move(zip)}};
  out.kind = ContainerKind::Zip;
  return out;
}

}  // namespace tarnel::dewrap
