// The list of index segments that every reader consults: listing the index
// folder, adding one segment, and compaction.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "cas/blake3.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "workspace/atomic_write.h"
#include "workspace/read_capped.h"
#include "workspace/store/index_format.h"
#include "workspace/store/store.h"
#include "workspace/store/store_names.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;

// File systems keep times only so finely (a few milliseconds, a second or
// two on some), so a folder changed twice within one tick keeps one time. A
// listing taken that soon after the folder's last change does not vouch for
// the folder's contents: the next unforced listing reads the names again.
constexpr std::chrono::seconds kTimeTick{2};

std::unexpected<WorkspaceError> io_error(std::error_code error) {
  return std::unexpected(WorkspaceError::from_io(error));
}

std::optional<FolderTime> trusted_stamp(const FolderTime& time) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto then = std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds);
  if (now - then < kTimeTick) return std::nullopt;
  return time;
}

std::expected<std::set<std::string>, std::error_code> segment_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (id_of_name(name, kSegmentSuffix)) names.insert(std::move(name));
  }
  if (error) return std::unexpected(error);
  return names;
}

}  // namespace

std::vector<Location> Index::find(const cas::Hash32& chunk) const {
  std::vector<Location> found;
  for (const Segment& entry : segments) {
    if (auto location = entry.segment->find(chunk)) found.push_back(*location);
  }
  return found;
}

std::unordered_set<cas::Hash32> Index::covered() const {
  std::unordered_set<cas::Hash32> packs;
  for (const Segment& entry : segments) {
    for (const PackRef& pack : entry.segment->packs()) packs.insert(pack.id);
  }
  return packs;
}

WorkspaceResult<platform::FileLock> Store::hold() {
  auto lock = TARNEL_TRY(platform::FileLock::take(root_ / "lock", platform::LockMode::Shared));
  TARNEL_TRY(refresh());
  return lock;
}

WorkspaceResult<void> Store::refresh() {
  std::lock_guard lock(index_mutex_);
  return list(index_, true);
}

// Makes the list match the segment files in the index folder. A file that
// vanishes between being listed and read (another process compacted) makes
// another pass; a file that does not decode is removed, and its Packframes
// are indexed anew at the next opening.
WorkspaceResult<void> Store::list(Index& index, bool force) {
  // However the listing ends, readers of the view see what it left.
  struct Published {
    Store& store;
    ~Published() { store.publish_index(); }
  } published{*this};
  const fs::path folder = root_ / "index";
  for (int pass = 1;; ++pass) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return io_error(platform::last_error());
    const FolderTime time{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    if (!force && index.stamp && *index.stamp == time) return {};

    auto names = TARNEL_TRY(segment_names(folder));
    std::erase_if(index.segments, [&](const Index::Segment& s) { return !names.contains(s.name); });
    for (const Index::Segment& kept : index.segments) names.erase(kept.name);

    bool vanished = false;
    for (const std::string& name : names) {
      auto bytes = read_capped(folder / name, kMaxSegmentFileLen);
      if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) {
        vanished = true;
        continue;
      }
      if (!bytes) return io_error(bytes.error());
      auto segment = IndexSegment::decode(*bytes);
      if (!segment) {
        ::unlink((folder / name).c_str());
        continue;
      }
      index.segments.push_back({name, std::make_shared<const IndexSegment>(std::move(*segment))});
    }
    index.stamp = trusted_stamp(time);
    if (!vanished || pass >= kMaxListingPasses) return {};
    force = true;
  }
}

WorkspaceResult<void> Store::add_segment(const cas::Hash32& pack, std::uint64_t pack_len,
                                         std::span<const cas::packframe::Entry> entries) {
  const PackListing listing[] = {{pack, pack_len, entries}};
  auto segment = std::make_shared<const IndexSegment>(IndexSegment::of(listing));
  const std::string name = pack.to_hex() + std::string(kSegmentSuffix);
  TARNEL_TRY(write_file_atomically(root_ / "index" / name, segment->encode(), sync_));
  std::size_t before = 0;
  {
    std::lock_guard lock(index_mutex_);
    std::erase_if(index_.segments, [&](const Index::Segment& s) { return s.name == name; });
    before = index_.segments.size();
    index_.segments.push_back({name, std::move(segment)});
    publish_index();
  }
  if (before >= kSegmentsBeforeCompaction) return compact();
  return {};
}

WorkspaceResult<void> Store::compact() {
  std::lock_guard lock(index_mutex_);
  auto compacted = compact_locked(index_);
  publish_index();
  return compacted;
}

// The merged segment lists every chunk of the old ones; of a chunk that
// several list, the place in the Packframe met first in list order. Old
// files are removed only once the merged one is in place, so a crash at
// any point loses no chunk's place.
WorkspaceResult<void> Store::compact_locked(Index& index) {
  TARNEL_TRY(list(index, true));
  if (index.segments.size() < 2) return {};

  std::vector<PackRef> table;
  std::unordered_map<cas::Hash32, std::uint32_t> numbers;
  std::vector<ChunkRecord> records;
  for (const Index::Segment& entry : index.segments) {
    const IndexSegment& segment = *entry.segment;
    for (std::size_t i = 0; i < segment.record_count(); ++i) {
      auto record = segment.record(i);
      if (!record) continue;
      const PackRef& pack = segment.packs()[record->pack];
      auto [at, added] = numbers.try_emplace(pack.id, static_cast<std::uint32_t>(table.size()));
      if (added) table.push_back(pack);
      records.push_back({at->second, record->entry});
    }
  }
  auto merged = std::make_shared<const IndexSegment>(
      IndexSegment::from_chunks(std::move(table), std::move(records)));
  auto bytes = merged->encode();
  if (bytes.size() > kMaxSegmentFileLen) return {};

  const std::string name = cas::blake3::domain_hash(index_format::kIndexContext, bytes).to_hex() +
                           std::string(kSegmentSuffix);
  TARNEL_TRY(write_file_atomically(root_ / "index" / name, bytes, sync_));
  for (const Index::Segment& old : index.segments) {
    if (old.name != name) ::unlink((root_ / "index" / old.name).c_str());
  }
  index.segments = {{name, std::move(merged)}};
  index.stamp.reset();
  return {};
}

}  // namespace tarnel::workspace::store
