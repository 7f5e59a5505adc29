/*
 * Turns the list of laid files into bytes and back, and stores those bytes on disk. They are a
 * 12-byte header, one entry of varying length per file, and a 32-byte check over everything before
 * it. The reader tests the check first, then the header, then each entry, and gives none at the
 * first thing that does not fit, so a partly read list never gets out. The check is also returned
 * to the caller, who can use it to tell one list from another.
 */
#include "play/file_list.h"

#include <algorithm>
#include <string_view>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "play/disk.h"
#include "release/build_files.h"
#include "text/text.h"

namespace tarnel::play {

namespace le = platform::le;

namespace {

constexpr std::string_view kContext = "tarnel.ossel.play.files.v1";
constexpr std::size_t kHeader = 12;
// An entry has 29 fixed bytes: two 2-byte lengths, three 8-byte stamp fields and the flag. The
// least of 74 thus leaves 45 for path and record together.
constexpr std::size_t kLeastEntry = 74;

cas::Hash32 check_of(std::span<const std::uint8_t> bytes) { return cas::blake3::domain_hash(kContext, bytes); }

}  // namespace

platform::Bytes file_list_bytes(std::span<const Laid> list) {
  platform::Bytes out;
  out.insert(out.end(), {'T', 'P', 'L', 'Y'});
  le::append16(out, 2);
  le::append16(out, 0);
  le::append32(out, static_cast<std::uint32_t>(list.size()));
  for (const Laid& laid : list) {
    platform::Bytes record = laid.file.spec.to_bytes();
    le::append16(out, static_cast<std::uint16_t>(laid.file.path.size()));
    le::append16(out, static_cast<std::uint16_t>(record.size()));
    out.insert(out.end(), laid.file.path.begin(), laid.file.path.end());
    out.insert(out.end(), record.begin(), record.end());
    le::append64(out, laid.stamp.inode);
    // The signed time is stored as its 64 bits and cast back on reading, so negative values
    // survive.
    le::append64(out, static_cast<std::uint64_t>(laid.stamp.modified_ns));
    le::append64(out, laid.stamp.size);
    out.push_back(laid.differs ? 1 : 0);
  }
  cas::Hash32 check = check_of(out);
  out.insert(out.end(), check.bytes.begin(), check.bytes.end());
  return out;
}

std::optional<std::pair<cas::Hash32, std::vector<Laid>>> file_list_from(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 32 || bytes.size() > kMaxFileListBytes) return std::nullopt;
  auto body = bytes.first(bytes.size() - 32);
  cas::Hash32 check;
  std::copy(bytes.end() - 32, bytes.end(), check.bytes.begin());
  if (check_of(body) != check) return std::nullopt;
  if (body.size() < kHeader || !std::equal(body.begin(), body.begin() + 4, "TPLY") || le::load16(&body[4]) != 2 ||
      le::load16(&body[6]) != 0) {
    return std::nullopt;
  }
  std::uint32_t count = le::load32(&body[8]);
  // The count is held against the bytes really present before reserve, so a short file cannot ask
  // for a huge allocation. The product is taken in 64 bits: 1048576 entries need at least 77594624
  // bytes.
  if (count > kMaxFileListEntries || body.size() - kHeader < std::uint64_t{count} * kLeastEntry) return std::nullopt;
  std::vector<Laid> list;
  list.reserve(count);
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (body.size() - at < 4) return std::nullopt;
    std::size_t path_len = le::load16(&body[at]);
    std::size_t record_len = le::load16(&body[at + 2]);
    at += 4;
    // Both lengths are at most 65535, so the sum cannot overflow; the 25 are the stamp and the
    // flag after the record.
    if (body.size() - at < path_len + record_len + 25) return std::nullopt;
    Laid laid;
    laid.file.path.assign(reinterpret_cast<const char*>(&body[at]), path_len);
    at += path_len;
    auto spec = cas::FileSpec::from_bytes(body.subspan(at, record_len));
    at += record_len;
    if (!text::is_utf8(laid.file.path) || release::path_problem(laid.file.path) || !spec ||
        !release::is_build_file(*spec)) {
      return std::nullopt;
    }
    laid.file.spec = *spec;
    laid.stamp.inode = le::load64(&body[at]);
    laid.stamp.modified_ns = static_cast<std::int64_t>(le::load64(&body[at + 8]));
    laid.stamp.size = le::load64(&body[at + 16]);
    std::uint8_t flag = body[at + 24];
    at += 25;
    if (flag > 1) return std::nullopt;
    laid.differs = flag == 1;
    // Paths must rise strictly in byte order, which also rules out duplicates. Whoever writes a
    // list must sort it first, or it will not read back.
    if (!list.empty() && !(list.back().file.path < laid.file.path)) return std::nullopt;
    list.push_back(std::move(laid));
  }
  if (at != body.size()) return std::nullopt;
  return std::pair{check, std::move(list)};
}

TarnelResult<cas::Hash32> write_file_list(const std::filesystem::path& file, std::span<const Laid> list) {
  platform::Bytes bytes = file_list_bytes(list);
  if (auto written = disk::write_durably(file, bytes); !written) return std::unexpected(std::move(written.error()));
  cas::Hash32 check;
  std::copy(bytes.end() - 32, bytes.end(), check.bytes.begin());
  return check;
}

std::optional<std::pair<cas::Hash32, std::vector<Laid>>> read_file_list(const std::filesystem::path& file) {
  auto status = disk::regular_file_at(file);
  // The size is tested before the file is read into memory.
  if (!status || status->size > kMaxFileListBytes) return std::nullopt;
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  return file_list_from(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
}

}  // namespace tarnel::play
