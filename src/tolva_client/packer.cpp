#include "tolva_client/packer.h"

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "cas/blake3.h"
#include "cas/packframe_format.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::tolva_client {
namespace {

namespace pf = cas::packframe;

constexpr std::size_t kSmallPiece = 64;
constexpr std::size_t kSamples = 4096;
constexpr std::size_t kProbe = 4096;
constexpr std::size_t kHashedBeforeProbing = 4 * kProbe;
// The pack may take a piece while its bytes, directory and footer stay
// within 64 MiB; 96 bytes are the piece's own directory entry and the footer.
constexpr std::uint64_t kRoomLimit = pf::kMaxWrittenLen - pf::kEntryLen - pf::kTailLen;

// Shannon entropy in bits per byte of sampled bytes, against the threshold
// under which a sample this small of random data would still fall.
bool looks_random(std::span<const std::uint8_t> data) {
  std::size_t gap = (data.size() / kSamples) & ~std::size_t{1};
  std::array<std::uint32_t, 256> counts{};
  std::size_t n = 0;
  for (std::size_t at = 0; at < data.size() && n < kSamples; at += gap + 1, ++n) ++counts[data[at]];
  double entropy = 0;
  for (std::uint32_t c : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / static_cast<double>(n);
    entropy -= p * std::log2(p);
  }
  double threshold = 7.9 - 255.0 / (static_cast<double>(n) * 1.3862943611198906);
  return entropy >= threshold;
}

std::optional<platform::Bytes> encoded(std::span<const std::uint8_t> bytes,
                                       std::uint8_t transform) {
  auto made = pf::encode(bytes, static_cast<pf::Transform>(transform));
  if (!made) return std::nullopt;
  return std::move(*made);
}

std::size_t length_of(const std::optional<platform::Bytes>& bytes) {
  return bytes ? bytes->size() : SIZE_MAX;
}

// The transform chosen for a piece, and the piece so encoded when a probe
// took the whole of it already.
struct Choice {
  std::uint8_t transform = 0;
  std::optional<platform::Bytes> whole;
};

Choice choose_transform(const cas::Hash32& id, std::span<const std::uint8_t> data) {
  std::size_t len = data.size();
  if (len < kSmallPiece || looks_random(data)) return {};
  // Grouping is taken only for chunks, so tree blocks are always stored as
  // they are or with plain zstd, the two forms their reader accepts. A piece
  // this short costs less to hash than to try the other transforms on.
  const bool short_piece = len <= kHashedBeforeProbing;
  if (short_piece && !cas::same_id(pf::chunk_id(data), id)) return {1, {}};
  std::size_t start = len < kProbe ? 0 : ((len - kProbe) / 2) & ~std::size_t{15};
  auto probe = data.subspan(start, std::min(kProbe, len - start));
  const bool whole = probe.size() == len;
  std::optional<platform::Bytes> zstd = encoded(probe, 1);
  std::size_t bar = zstd ? zstd->size() * 31 / 32 : SIZE_MAX;
  Choice choice{1, {}};
  std::optional<platform::Bytes> best;
  for (std::uint8_t transform : {3, 2, 4}) {
    std::optional<platform::Bytes> tried = encoded(probe, transform);
    if (length_of(tried) < bar) {
      choice.transform = transform;
      bar = tried->size();
      best = std::move(tried);
    }
  }
  if (choice.transform != 1 && !short_piece && !cas::same_id(pf::chunk_id(data), id))
    choice.transform = 1;
  if (whole) choice.whole = choice.transform == 1 ? std::move(zstd) : std::move(best);
  return choice;
}

}  // namespace

Packer::Packer() : buffer_(pf::kHeaderLen, 0) {}

StoredForm Packer::stored_form(const cas::Hash32& id, std::span<const std::uint8_t> data) {
  Choice choice = choose_transform(id, data);
  if (choice.transform != 0) {
    std::optional<platform::Bytes> stored =
        choice.whole ? std::move(choice.whole) : encoded(data, choice.transform);
    if (stored && !stored->empty() && stored->size() + stored->size() / 16 < data.size()) {
      return {choice.transform, std::move(*stored)};
    }
  }
  return {0, platform::Bytes(data.begin(), data.end())};
}

bool Packer::may_hold(std::size_t raw) {
  return raw != 0 && raw <= pf::kMaxChunkLen;
}

bool Packer::add(const cas::Hash32& id, std::span<const std::uint8_t> data) {
  if (!may_hold(data.size()) || ids_.contains(id)) return true;
  return add_stored(id, data.size(), stored_form(id, data));
}

bool Packer::add_stored(const cas::Hash32& id, std::size_t raw, const StoredForm& form) {
  if (!may_hold(raw) || ids_.contains(id)) return true;
  const auto& [transform, stored] = form;
  std::size_t h = entries_.size();
  if (h == pf::kMaxChunks) return false;
  if (h > 0 && buffer_.size() + stored.size() + pf::kEntryLen * h > kRoomLimit) return false;
  entries_.push_back({id, static_cast<std::uint32_t>(buffer_.size()),
                      static_cast<std::uint32_t>(stored.size()), static_cast<std::uint32_t>(raw),
                      transform});
  buffer_.insert(buffer_.end(), stored.begin(), stored.end());
  ids_.insert(id);
  raw_total_ += raw;
  return true;
}

std::pair<cas::Hash32, platform::Bytes> Packer::finish() && {
  namespace le = platform::le;
  platform::Bytes pack = std::move(buffer_);
  std::copy(pf::kMagic.begin(), pf::kMagic.end(), pack.begin());
  le::store16(pack.data() + 4, pf::kVersion);
  le::store16(pack.data() + 6, 0);
  le::store32(pack.data() + 8, static_cast<std::uint32_t>(entries_.size()));
  le::store64(pack.data() + 12, raw_total_);
  std::uint64_t directory_at = pack.size();
  for (const auto& entry : entries_) {
    pack.insert(pack.end(), entry.id.bytes.begin(), entry.id.bytes.end());
    le::append32(pack, entry.offset);
    le::append32(pack, entry.stored);
    le::append32(pack, entry.raw);
    pack.push_back(entry.transform);
    pack.insert(pack.end(), 3, 0);
  }
  cas::Hash32 check = cas::blake3::domain_hash(pf::kPackframeContext, pack);
  le::append64(pack, directory_at);
  le::append32(pack, static_cast<std::uint32_t>(entries_.size() * pf::kEntryLen));
  le::append32(pack, static_cast<std::uint32_t>(entries_.size()));
  pack.insert(pack.end(), check.bytes.begin(), check.bytes.end());
  return {check, std::move(pack)};
}

}  // namespace tarnel::tolva_client
