/*
 * Builds files in a new slot from their chunks, trying local sources before the server. make first
 * has begin create or clone each file at its full size and cut it into slices, then marks done
 * those whose bytes are already right. The rest is sought in the new and older slots, then in the
 * local chunk store, and last through the line. settle writes a found chunk to the slices that
 * need it, and wanted tells what is left between sources. Both go by order_, so slices_ must not
 * be reordered once order_ is built.
 */
#include "play/maker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "cas/packframe.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "play/disk.h"
#include "play/not_a_build.h"
#include "workspace/store/store.h"

namespace tarnel::play {

namespace fs = std::filesystem;

namespace {

std::optional<std::vector<std::uint8_t>> read_at(const fs::path& path, std::uint64_t offset, std::uint32_t length) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  std::vector<std::uint8_t> bytes(length);
  if (platform::read_exact_at(file.get(), offset, bytes)) return std::nullopt;
  return bytes;
}

std::shared_ptr<workspace::store::Store> open_chunk_store() {
  auto home = workspace::store::tarnel_home();
  if (!home) return nullptr;
  std::error_code error;
  // Null here, as on a failed open, is no error: make goes on to the server.
  if (!fs::is_directory(*home / "cas" / "index", error)) return nullptr;
  auto store = workspace::store::Store::open_without_sync(*home / "cas");
  return store ? *store : nullptr;
}

}  // namespace

void Maker::report() {
  if (setup_.progress) setup_.progress(done_.load(), setup_.total);
}

TarnelResult<std::vector<Maker::Slice>> Maker::begin(const Listed& file, std::size_t index) {
  auto pieces = parts_of(*setup_.nodes, file.spec);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  const fs::path target = setup_.new_slot / file.path;
  std::vector<Slice> slices;
  // An empty file has no pieces and so no slices, but it is still created below.
  for (const Piece& piece : *pieces) {
    Slice slice;
    slice.id = piece.id;
    slice.offset = piece.offset;
    slice.length = piece.length;
    slice.file = index;
    slices.push_back(std::move(slice));
  }
  bool exists_now = setup_.stay && setup_.stay->contains(file.path);
  if (exists_now) {
    // The file is already in the new slot; this only marks its slices for checking, and make
    // hashes them before counting them done.
    for (Slice& slice : slices) slice.in_place = true;
  } else if (setup_.old_slot && setup_.old_list && file.spec.size >= kLeastReused) {
    const Laid* older = find_path(*setup_.old_list, file.path);
    if (older && older->file.spec.mode != cas::kModeSymlink && older->file.spec.mapped &&
        older->file.spec.size >= kLeastReused) {
      if (auto old_pieces = parts_of(*setup_.nodes, older->file.spec)) {
        std::set<std::pair<std::uint64_t, cas::Hash32>> at;
        for (const Piece& p : *old_pieces) at.emplace(p.offset, p.id);
        bool any = false;
        // A slice can stay where it is only if the older file has the same chunk at the same
        // offset; a chunk that moved is looked for later, through places.
        for (Slice& slice : slices) any |= slice.in_place = at.contains({slice.offset, slice.id});
        const fs::path source = *setup_.old_slot / file.path;
        // Without a clone no slice can be in place, so the marks are cleared and the file is
        // created empty below.
        if (any && (!disk::regular_file_at(source) || !disk::clone_unless_locked(source, target))) {
          for (Slice& slice : slices) slice.in_place = false;
          any = false;
        }
        exists_now = any;
      }
    }
  }
  if (!exists_now) {
    // O_EXCL refuses a path that already exists, links included, so nothing there is overwritten.
    // The parent folder must exist already.
    platform::UniqueFd made(platform::open_retrying(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!made.valid()) return std::unexpected(disk::disk_error(platform::last_error()));
  }
  // Comes before the open for writing, which a clone of a read-only file could otherwise refuse.
  if (setup_.keeps_modes && ::chmod(target.c_str(), file.spec.mode == cas::kModeExecutable ? 0755 : 0644) != 0) {
    return std::unexpected(disk::disk_error(platform::last_error()));
  }
  platform::UniqueFd out(platform::open_retrying(target, O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  // Sets the final size at once, so slices can be written in any order; it also cuts the tail of a
  // longer clone.
  if (!out.valid() || ::ftruncate(out.get(), static_cast<off_t>(file.spec.size)) != 0) {
    return std::unexpected(disk::disk_error(platform::last_error()));
  }
  return slices;
}

std::vector<Maker::Chunk> Maker::wanted() const {
  std::vector<Chunk> chunks;
  for (std::size_t i : order_) {
    const Slice& slice = slices_[i];
    if (slice.done->load()) continue;
    if (!chunks.empty() && chunks.back().id == slice.id) {
      // A lone chunk of length UINT32_MAX is the signal for one id with two lengths; still turns
      // it into an error.
      if (chunks.back().length != slice.length) return {{slice.id, UINT32_MAX}};
      continue;
    }
    chunks.push_back({slice.id, slice.length});
  }
  return chunks;
}

// Needs order_ sorted by id. Only the length is compared here, so the caller must pass bytes that
// belong to id. Calls for different ids may run at once, since they write different slices.
TarnelResult<void> Maker::settle(const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
  auto first = std::lower_bound(order_.begin(), order_.end(), id,
                                [&](std::size_t i, const cas::Hash32& want) { return slices_[i].id < want; });
  for (auto at = first; at != order_.end() && slices_[*at].id == id; ++at) {
    Slice& slice = slices_[*at];
    if (slice.length != bytes.size()) return std::unexpected(not_a_build("a chunk of it is not as long as it says"));
    const fs::path target = setup_.new_slot / files_[slice.file]->path;
    platform::UniqueFd out(platform::open_retrying(target, O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!out.valid()) return std::unexpected(disk::disk_error(platform::last_error()));
    std::size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::pwrite(out.get(), bytes.data() + written, bytes.size() - written,
                           static_cast<off_t>(slice.offset + written));
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as an I/O error, as repeating it could loop for ever.
      if (n <= 0) return std::unexpected(disk::disk_error(n < 0 ? platform::last_error() : std::make_error_code(std::errc::io_error)));
      written += static_cast<std::size_t>(n);
    }
    // Set only after the last byte is written; the exchange keeps a slice from being added to
    // done_ twice.
    if (!slice.done->exchange(true)) done_ += slice.length;
  }
  return {};
}

TarnelResult<void> Maker::make(const std::vector<const Listed*>& files) {
  // Only pointers are kept, so the listed files must outlive the work.
  files_ = files;
  slices_.clear();
  order_.clear();
  std::mutex slices_lock;
  auto begun = disk::in_parallel(files_.size(), [&](std::size_t i) -> TarnelResult<void> {
    auto slices = begin(*files_[i], i);
    if (!slices) return std::unexpected(std::move(slices.error()));
    std::lock_guard hold(slices_lock);
    // Files finish in no fixed order, so slices_ is not in file order; each slice carries its
    // file's index instead.
    for (Slice& slice : *slices) slices_.push_back(std::move(slice));
    return {};
  });
  if (!begun) return begun;

  (void)disk::in_parallel(slices_.size(), [&](std::size_t i) -> TarnelResult<void> {
    Slice& slice = slices_[i];
    if (!slice.in_place) return {};
    auto bytes = read_at(setup_.new_slot / files_[slice.file]->path, slice.offset, slice.length);
    // A failed read or a wrong hash is no error: the slice just stays wanted.
    if (bytes && cas::packframe::chunk_id(*bytes) == slice.id && !slice.done->exchange(true)) done_ += slice.length;
    return {};
  });
  report();

  for (std::size_t i = 0; i < slices_.size(); ++i) {
    if (!slices_[i].done->load()) order_.push_back(i);
  }
  std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return slices_[a].id < slices_[b].id; });
  auto still = [&]() -> TarnelResult<std::vector<Chunk>> {
    auto chunks = wanted();
    if (chunks.size() == 1 && chunks.front().length == UINT32_MAX) {
      return std::unexpected(not_a_build("a chunk of it is of two lengths"));
    }
    return chunks;
  };

  auto chunks = still();
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  if (!chunks->empty()) {
    // Places on this computer: pieces already made, then every file of the
    // older slot; the first offer of a chunk wins.
    std::map<Chunk, std::pair<fs::path, std::uint64_t>> places;
    std::set<Chunk> want(chunks->begin(), chunks->end());
    auto offer = [&](const cas::Hash32& id, std::uint32_t length, const fs::path& path, std::uint64_t offset) {
      Chunk chunk{id, length};
      if (want.contains(chunk)) places.try_emplace(chunk, path, offset);
    };
    for (const Slice& slice : slices_) {
      if (slice.done->load()) offer(slice.id, slice.length, setup_.new_slot / files_[slice.file]->path, slice.offset);
    }
    if (setup_.old_slot && setup_.old_list) {
      for (const Laid& laid : *setup_.old_list) {
        if (laid.file.spec.mode == cas::kModeSymlink) continue;
        auto pieces = parts_of(*setup_.nodes, laid.file.spec);
        // An old file whose pieces cannot be read offers nothing; its chunks may still come from
        // elsewhere.
        if (!pieces) continue;
        for (const Piece& p : *pieces) offer(p.id, p.length, *setup_.old_slot / laid.file.path, p.offset);
      }
    }
    std::vector<std::pair<Chunk, std::pair<fs::path, std::uint64_t>>> found(places.begin(), places.end());
    auto settled = disk::in_parallel(found.size(), [&](std::size_t i) -> TarnelResult<void> {
      const auto& [chunk, place] = found[i];
      if (!disk::regular_file_at(place.first)) return {};
      auto bytes = read_at(place.first, place.second, chunk.length);
      // The file may have changed since it was listed, so the bytes are hashed; a mismatch leaves
      // the chunk to the next source.
      if (!bytes || cas::packframe::chunk_id(*bytes) != chunk.id) return {};
      return settle(chunk.id, *bytes);
    });
    if (!settled) return settled;
    report();
  }

  chunks = still();
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  if (!chunks->empty()) {
    if (auto store = open_chunk_store()) {
      auto settled = disk::in_parallel(chunks->size(), [&](std::size_t i) -> TarnelResult<void> {
        auto bytes = store->chunk((*chunks)[i].id);
        // A wrong length is passed over here, since settle would make it an error and end the
        // whole make.
        if (!bytes || !*bytes || (*bytes)->size() != (*chunks)[i].length) return {};
        return settle((*chunks)[i].id, **bytes);
      });
      if (!settled) return settled;
    }
  }

  chunks = still();
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  if (!chunks->empty()) {
    std::vector<Wanted> asked;
    for (const Chunk& chunk : *chunks) asked.push_back({chunk.id, chunk.length});
    auto fetched = setup_.line->bring(
        asked,
        [&](const tolva_client::Object& object) -> TarnelResult<bool> {
          auto raw = cas::packframe::decode(object.entry, object.stored);
          // False has the line ask once more for this object, while an error from settle, such as
          // a full disk, stops the fetch.
          if (!raw || cas::packframe::chunk_id(*raw) != object.entry.id) return false;
          if (auto settled = settle(object.entry.id, *raw); !settled) return std::unexpected(std::move(settled.error()));
          return true;
        },
        [&] { report(); });
    if (!fetched) return fetched;
  }
  chunks = still();
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  if (!chunks->empty()) return std::unexpected(not_a_build("part of it did not come"));
  report();
  return {};
}

}  // namespace tarnel::play
