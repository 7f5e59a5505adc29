/*
 * Takes the content of one put in pieces of any length, cuts it into chunks and hands those the
 * cache lacks over to it. write hashes and buffers each piece, cut takes finished chunks off the
 * buffer, and make_room passes the held ones to the cache or sets them aside on disk. content_hash
 * cuts the tail and closes the hash, so it comes after the last write; finish calls it, passes on
 * what is left and returns the Part naming the content. Puts share the cache's held_bytes_, which
 * each raises when it holds a chunk and lowers when it lets go.
 */
#include <algorithm>
#include <chrono>
#include <optional>

#include "cas/packframe.h"
#include "ddc/cache.h"
#include "tree/file_map.h"

namespace tarnel::ddc {
namespace {

// A put hands its new chunks over every 1 MiB; all puts together hold at
// most 64 MiB before handing over.
constexpr std::uint64_t kHandOverEach = 1048576;
constexpr std::uint64_t kHeldByAll = 67108864;
// A put keeps at most this much consumed input in front of its buffer.
constexpr std::size_t kKeepConsumed = 262144;

}  // namespace

Putting::Putting(std::shared_ptr<Cache> cache, Taking taking)
    : cache_(std::move(cache)),
      cutter_(std::make_unique<cas::cdc::Cutter>()),
      hasher_(std::make_unique<cas::blake3::Hasher>()),
      taking_(taking) {}

Putting::~Putting() {
  // A put dropped halfway gives its held bytes back to the shared count; otherwise the other puts
  // would reach the common limit too early from then on.
  if (cache_) cache_->held_bytes_.fetch_sub(held_bytes_);
}

Taken<void> Putting::write(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  // total_ has already grown and stays above the limit, so later writes and content_hash are
  // refused as well.
  if (total_ > kMostPut) return std::unexpected(Refusal{Refusal::Kind::TooLarge, {}});
  hasher_->update(bytes);
  // Erasing the front moves all that follows it, so it waits until more than 256 KiB is consumed:
  // 200,000 bytes stay, 300,000 are erased.
  if (consumed_ > kKeepConsumed) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return cut(false);
}

Taken<void> Putting::make_room() { return taking_ == Taking::AsItComes ? hand_over() : set_aside(); }

Taken<void> Putting::hand_over() {
  cache_->held_bytes_.fetch_sub(held_bytes_);
  held_bytes_ = 0;
  // From here on the cache's has_chunk has to recognise these chunks if they come again.
  held_ids_.clear();
  return pass_on(std::exchange(held_, {}));
}

Taken<void> Putting::pass_on(std::vector<std::pair<cas::Hash32, SharedChunk>> chunks) {
  // When add_pending asks for a flush, it is started behind and its ticket kept. The call after it
  // does not wait; it only reports flushes that have already failed.
  if (cache_->add_pending(std::move(chunks), kFlushAt)) flushes_.push_back(cache_->flush_behind());
  return flushes_behind(false);
}

// The ids stay held: a chunk that comes again in this put is still new to
// the cache, and is set aside once.
Taken<void> Putting::set_aside() {
  // Made at the first need, so a put small enough never to run out of room makes no file.
  if (!aside_) {
    auto made = SetAside::in(cache_->store()->root() / "packs");
    if (!made) return std::unexpected(Refusal{Refusal::Kind::Disk, made.error()});
    aside_.emplace(std::move(*made));
  }
  for (const auto& [id, bytes] : held_) {
    if (auto added = aside_->add(id, *bytes); !added) {
      return std::unexpected(Refusal{Refusal::Kind::Disk, added.error()});
    }
  }
  // Reached only once each held chunk is written. After a failure the bytes stay counted, and the
  // destructor takes them off.
  held_.clear();
  cache_->held_bytes_.fetch_sub(held_bytes_);
  held_bytes_ = 0;
  return {};
}

// In pieces of one hand-over each, so that no more of it is in memory at
// once than of a put handed over as it comes.
Taken<void> Putting::hand_over_set_aside() {
  if (!aside_) return {};
  for (;;) {
    auto chunks = aside_->take(kHandOverEach);
    if (!chunks) return std::unexpected(Refusal{Refusal::Kind::Disk, chunks.error()});
    if (chunks->empty()) break;
    if (auto passed = pass_on(std::move(*chunks)); !passed) return passed;
  }
  aside_.reset();
  return {};
}

Taken<void> Putting::flushes_behind(bool wait) {
  std::optional<IoFailure> failed;
  // Without wait, unfinished tickets are kept for a later call. Finished ones are all collected
  // even after a failure, and the first failure is the one returned.
  std::erase_if(flushes_, [&](const FlushTicket& ticket) {
    if (!wait && ticket.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    if (const IoResult<void>& flushed = ticket.get(); !flushed && !failed) failed = flushed.error();
    return true;
  });
  if (failed) return std::unexpected(Refusal{Refusal::Kind::Disk, *failed});
  return {};
}

Taken<void> Putting::cut(bool final) {
  for (;;) {
    std::span<const std::uint8_t> rest(buffer_.data() + consumed_, buffer_.size() - consumed_);
    auto length = cutter_->cut(rest, final);
    // No length means that no further chunk can be cut now; the rest stays in the buffer, and the
    // next write adds to it.
    if (!length) return {};
    auto bytes = rest.first(*length);
    const cas::Hash32 id = cas::packframe::chunk_id(bytes);
    // Held chunks have not reached the cache yet, so both places are asked. A chunk that occurs
    // twice in one put is thus new once and known once.
    if (held_ids_.contains(id) || cache_->has_chunk(id)) {
      ++chunks_known_;
      bytes_known_ += bytes.size();
    } else {
      ++chunks_new_;
      bytes_new_ += bytes.size();
      held_.emplace_back(id, std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
      held_ids_.insert(id);
      held_bytes_ += bytes.size();
      // fetch_add returns the count before this chunk, hence the second addition below. With
      // 67,000,000 held by all and a chunk of 200,000, the sum passes 67,108,864, and this put
      // makes room although it may hold little itself.
      const std::uint64_t all_before = cache_->held_bytes_.fetch_add(bytes.size());
      if (held_bytes_ >= kHandOverEach || all_before + bytes.size() >= kHeldByAll) {
        if (auto made = make_room(); !made) return made;
      }
    }
    // Known chunks are listed too, because this list is the content in order, repeats included.
    chunks_.push_back({id, static_cast<std::uint32_t>(bytes.size())});
    consumed_ += *length;
  }
}

Taken<cas::Hash32> Putting::content_hash() {
  // The final cut and the closing of the hash happen once; later calls, finish among them, get the
  // remembered value.
  if (hash_) return *hash_;
  if (total_ > kMostPut) return std::unexpected(Refusal{Refusal::Kind::TooLarge, {}});
  if (auto cut_all = cut(true); !cut_all) return std::unexpected(cut_all.error());
  hash_ = cas::Hash32(hasher_->finalize());
  return *hash_;
}

Taken<Part> Putting::finish(std::uint8_t kind, std::string_view name) {
  auto hash = content_hash();
  if (!hash) return std::unexpected(hash.error());
  // Set-aside chunks go first, because passing them on may start flushes, and the wait on the next
  // line then covers those too.
  if (auto handed = hand_over_set_aside(); !handed) return std::unexpected(handed.error());
  if (auto behind = flushes_behind(true); !behind) return std::unexpected(behind.error());
  if (auto handed = hand_over(); !handed) return std::unexpected(handed.error());
  flushes_.clear();
  cas::FileSpec file;
  file.size = total_;
  file.mode = cas::kModePlain;
  // No chunks give the id of no bytes, one chunk stands for itself, and two or more need a file
  // map whose root becomes the id.
  if (chunks_.empty()) {
    file.id = empty_chunk_id();
  } else if (chunks_.size() == 1) {
    file.id = chunks_.front().id;
  } else {
    tree::FileMap map(cache_->blocks_);
    auto built = map.build(chunks_);
    if (!built) {
      return std::unexpected(Refusal{Refusal::Kind::Disk, IoFailure::of(std::errc::io_error, built.error().to_string())});
    }
    file.id = built->root;
    file.mapped = true;
  }
  Counters& counters = cache_->counters_;
  counters.add(Count::ChunksNew, chunks_new_);
  counters.add(Count::BytesNew, bytes_new_);
  counters.add(Count::ChunksKnown, chunks_known_);
  counters.add(Count::BytesKnown, bytes_known_);
  // Zeroed so that finishing again does not count the same chunks twice.
  chunks_new_ = bytes_new_ = chunks_known_ = bytes_known_ = 0;
  return Part{kind, std::string(name), *hash, file};
}

}  // namespace tarnel::ddc
