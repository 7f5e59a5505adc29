// Reading chunks: finding their places, the cache of open Packframes, and
// the marks of places where a read failed.

#include <fcntl.h>

#include <algorithm>

#include "cas/bao.h"
#include "cas/blake3.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "workspace/store/file_times.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {

namespace {

std::atomic<std::uint64_t> stores_opened{0};

}  // namespace

Store::Store(std::filesystem::path root, tree::FsBlockStore blocks, bool sync)
    : root_(std::move(root)), blocks_(std::move(blocks)), sync_(sync), serial_(stores_opened.fetch_add(1) + 1) {}

// Every answer of a server reads the view, on every thread at once: a
// thread keeps its own reference and only looks at the number to see
// whether it still holds the newest, so that readers write nothing shared
// (a lock, or the count of a shared pointer, would bounce between them).
const Store::View& Store::view() {
  struct Kept {
    std::uint64_t store = 0;
    std::uint64_t number = 0;
    std::shared_ptr<const View> view;
  };
  thread_local Kept kept;
  const std::uint64_t number = view_number_.load(std::memory_order_acquire);
  if (kept.store != serial_ || kept.number != number || !kept.view) {
    std::lock_guard lock(view_mutex_);
    kept.store = serial_;
    kept.number = view_number_.load(std::memory_order_relaxed);
    kept.view = std::make_shared<const View>(view_);
  }
  return *kept.view;
}

void Store::publish_open_packs() {
  auto packs = std::make_shared<const OpenPacks>(open_packs_);
  std::lock_guard lock(view_mutex_);
  view_.open_packs = std::move(packs);
  view_number_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const platform::UniqueFd> Store::open_pack(const cas::Hash32& pack) {
  auto now = std::chrono::steady_clock::now();
  const OpenPacks& open = *view().open_packs;
  if (auto kept = open.find(pack); kept != open.end() && now - kept->second.opened < kOpenPackReuse) {
    return kept->second.file;
  }
  std::lock_guard lock(open_packs_mutex_);
  if (auto kept = open_packs_.find(pack);
      kept != open_packs_.end() && now - kept->second.opened < kOpenPackReuse) {
    return kept->second.file;
  }
  const std::filesystem::path path = pack_path(pack);
  auto file = std::make_shared<const platform::UniqueFd>(platform::open_retrying(path, O_RDONLY));
  if (!file->valid()) return nullptr;
  // The time tells when the pack was last used.
  if (time_is_due(path, kOpenPackReuse)) (void)platform::set_modified_now(path);
  // Dropping every entry closes each file once no reader still uses it.
  if (open_packs_.size() >= kMaxOpenPacks) open_packs_.clear();
  open_packs_[pack] = {file, now};
  publish_open_packs();
  return file;
}

void Store::forget_open_pack(const cas::Hash32& pack) {
  std::lock_guard lock(open_packs_mutex_);
  if (open_packs_.erase(pack) > 0) publish_open_packs();
}

void Store::mark_unreadable(const cas::Hash32& pack, const cas::Hash32& chunk) {
  std::lock_guard lock(unreadable_mutex_);
  unreadable_.insert({pack, chunk});
  anything_unreadable_.store(true, std::memory_order_release);
}

void Store::forget_unreadable(const cas::Hash32& pack) {
  std::lock_guard lock(unreadable_mutex_);
  std::erase_if(unreadable_, [&](const Place& place) { return place.first == pack; });
  anything_unreadable_.store(!unreadable_.empty(), std::memory_order_release);
}

void Store::publish_index() {
  auto index = std::make_shared<const Index>(index_);
  std::lock_guard lock(view_mutex_);
  view_.index = std::move(index);
  view_number_.fetch_add(1, std::memory_order_release);
}

namespace {

// Whether the entry's record holds the chunk's raw bytes as they are, after
// the outboard it may keep: such a record is read straight into place.
bool keeps_raw_bytes(const cas::packframe::Entry& entry) {
  return cas::packframe::layout_is_valid(entry) &&
         entry.transform == static_cast<std::uint8_t>(cas::packframe::Transform::Raw);
}

const cas::blake3::HashMode& chunk_mode() {
  static const cas::blake3::HashMode mode =
      cas::blake3::HashMode::derive_key(cas::blake3::context_key(cas::packframe::kChunkContext));
  return mode;
}

}  // namespace

bool Store::read_raw_at(const Location& location, std::span<std::uint8_t> raw) {
  const cas::packframe::Entry& entry = location.entry;
  auto file = open_pack(location.pack);
  if (!file || raw.size() != entry.raw) return false;
  if (keeps_raw_bytes(entry)) {
    return !platform::read_exact_at(file->get(),
                                     std::uint64_t{entry.offset} + cas::packframe::outboard_len(entry), raw);
  }
  platform::Bytes stored;
  stored.resize_for_overwrite(entry.stored);  // the read fills it or fails
  if (platform::read_exact_at(file->get(), entry.offset, stored)) return false;
  auto decoded = cas::packframe::decode(entry, stored);
  if (!decoded || decoded->size() != raw.size()) return false;
  std::copy(decoded->begin(), decoded->end(), raw.begin());
  return true;
}

void Store::forget_place(const Location& location) {
  forget_open_pack(location.pack);
  mark_unreadable(location.pack, location.entry.id);
  std::lock_guard lock(remembered_mutex_);
  if (auto found = remembered_.find(location.entry.id);
      found != remembered_.end() && found->second.location.pack == location.pack) {
    remembered_.erase(found);
    publish_remembered();
  }
}

// The chunk from one place, proven against its id, into `raw` (as long as
// the entry says the chunk is); false when the pack does not open, the read
// comes short or the bytes are not the chunk. A decoded record is proven by
// its decoding.
bool Store::read_at(const Location& location, std::span<std::uint8_t> raw) {
  if (read_raw_at(location, raw) &&
      (!keeps_raw_bytes(location.entry) || cas::packframe::holds_its_chunk(location.entry, raw))) {
    return true;
  }
  forget_place(location);
  return false;
}

WorkspaceResult<bool> Store::read_from_places(const cas::Hash32& id, const PlaceReader& read) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      // Another process may have written it since the list was last read.
      std::lock_guard lock(index_mutex_);
      TARNEL_TRY(list(index_, false));
    }
    std::vector<Location> locations;
    {
      std::lock_guard lock(index_mutex_);
      locations = index_.find(id);
    }
    for (const Location& location : locations) {
      if (read(location)) return true;
    }
  }
  return false;
}

WorkspaceResult<std::optional<platform::Bytes>> Store::chunk(const cas::Hash32& id) {
  platform::Bytes raw;
  if (!TARNEL_TRY(chunk(id, raw))) return std::nullopt;
  return raw;
}

WorkspaceResult<bool> Store::chunk(const cas::Hash32& id, platform::Bytes& into) {
  return read_from_places(id, [&](const Location& location) {
    into.resize_for_overwrite(location.entry.raw);  // read_at fills it or fails
    return read_at(location, into);
  });
}

WorkspaceResult<bool> Store::chunk_with_outboard(const cas::Hash32& id, platform::Bytes& into,
                                                 cas::bao::Outboard& outboard) {
  return read_from_places(id, [&](const Location& location) {
    into.resize_for_overwrite(location.entry.raw);  // read_raw_at fills it or fails
    if (read_raw_at(location, into)) {
      cas::bao::outboard_into(chunk_mode(), into, outboard);
      if (cas::same_id(cas::Hash32(outboard.root), id)) return true;
    }
    forget_place(location);
    return false;
  });
}

WorkspaceResult<std::optional<std::uint32_t>> Store::chunk_length(const cas::Hash32& id) {
  std::optional<std::uint32_t> length;
  TARNEL_TRY(read_from_places(id, [&](const Location& location) {
    std::lock_guard lock(unreadable_mutex_);
    if (unreadable_.contains({location.pack, id})) return false;
    length = location.entry.raw;
    return true;
  }));
  return length;
}

bool Store::has_in_index(const Index& index, const cas::Hash32& id) {
  std::lock_guard lock(unreadable_mutex_);
  if (unreadable_.empty()) {
    return std::ranges::any_of(
        index.segments, [&](const Index::Segment& s) { return s.segment->find(id).has_value(); });
  }
  for (const Location& location : index.find(id)) {
    if (!unreadable_.contains({location.pack, id})) return true;
  }
  return false;
}

bool Store::has_chunk(const cas::Hash32& id) {
  // Without a lock while no place is marked unreadable; those are told
  // apart from the rest under it.
  if (!anything_unreadable_.load(std::memory_order_acquire)) {
    return std::ranges::any_of(view().index->segments,
                               [&](const Index::Segment& s) { return s.segment->find(id).has_value(); });
  }
  std::lock_guard lock(index_mutex_);
  return has_in_index(index_, id);
}

WorkspaceResult<std::vector<cas::Hash32>> Store::missing(std::span<const cas::Hash32> ids) {
  std::lock_guard lock(index_mutex_);
  TARNEL_TRY(list(index_, true));
  std::vector<cas::Hash32> absent;
  std::unordered_set<cas::Hash32> seen;
  for (const cas::Hash32& id : ids) {
    if (!has_in_index(index_, id) && seen.insert(id).second) absent.push_back(id);
  }
  return absent;
}

}  // namespace tarnel::workspace::store
