// Reading whole stored files: their chunks, their bytes, the read-only
// whole-file cache, and laying a file into a folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/bytes.h"
#include "platform/clone.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "tree/file_map.h"
#include "workspace/store/store.h"
#include "workspace/store/stretched_lay.h"
#include "workspace/store/write_bits.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;

std::unexpected<WorkspaceError> io_error(std::error_code error) {
  return std::unexpected(WorkspaceError::from_io(error));
}

WorkspaceError wrong_chunk_length() {
  return WorkspaceError::damaged("a chunk is not as long as the file that holds it says");
}

bool is_cached(const fs::path& path, std::uint64_t size) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) == size;
}

WorkspaceError unwrapped_before_stored() {
  return WorkspaceError::not_yet(
      "putting back together a file that was unwrapped before it was stored");
}

WorkspaceError chunks_not_adding_up() {
  return WorkspaceError::damaged("a file's chunks do not add up to its length");
}

bool adds_up_to(std::span<const cas::ChunkRef> chunks, std::uint64_t size) {
  std::uint64_t total = 0;
  for (const cas::ChunkRef& chunk : chunks) {
    if (chunk.length > size - total) return false;
    total += chunk.length;
  }
  return total == size;
}

}  // namespace

WorkspaceResult<std::vector<cas::ChunkRef>> Store::file_chunks(const cas::FileSpec& spec) {
  if (spec.recipe) return std::unexpected(unwrapped_before_stored());
  if (spec.size == 0) return std::vector<cas::ChunkRef>();
  if (!spec.mapped) {
    if (spec.size > cas::packframe::kMaxChunkLen) {
      return std::unexpected(
          WorkspaceError::damaged("a file kept as one chunk is longer than a chunk can be"));
    }
    return std::vector<cas::ChunkRef>{{spec.id, static_cast<std::uint32_t>(spec.size)}};
  }
  tree::FileMap map(blocks_);
  auto placed = TARNEL_TRY(map.chunks(spec.id, 0, std::numeric_limits<std::uint64_t>::max()));
  std::vector<cas::ChunkRef> chunks;
  chunks.reserve(placed.size());
  for (const tree::PlacedChunk& chunk : placed) chunks.push_back(chunk.chunk);
  if (placed.empty() || placed.front().offset != 0 || !adds_up_to(chunks, spec.size))
    return std::unexpected(chunks_not_adding_up());
  return chunks;
}

WorkspaceResult<void> Store::write_file(const cas::FileSpec& spec, const ByteSink& sink) {
  for (const cas::ChunkRef& ref : TARNEL_TRY(file_chunks(spec))) {
    auto bytes = TARNEL_TRY(chunk(ref.id));
    if (!bytes) return std::unexpected(WorkspaceError::chunk_nowhere(ref.id));
    if (bytes->size() != ref.length) return std::unexpected(wrong_chunk_length());
    if (auto error = sink(*bytes)) return io_error(error);
  }
  return {};
}

// A place that lists the chunk at another length than the file's gives it
// whole, as `chunk` would, for the file's reader to refuse.
WorkspaceResult<void> Store::chunk_into(const cas::ChunkRef& ref, std::span<std::uint8_t> room) {
  bool wrong_length = false;
  const bool found = TARNEL_TRY(read_from_places(ref.id, [&](const Location& location) {
    if (location.entry.raw == ref.length) return read_at(location, room.first(ref.length));
    platform::Bytes raw;
    raw.resize_for_overwrite(location.entry.raw);  // read_at fills it or fails
    wrong_length = read_at(location, raw);
    return wrong_length;
  }));
  if (!found) return std::unexpected(WorkspaceError::chunk_nowhere(ref.id));
  if (wrong_length) return std::unexpected(wrong_chunk_length());
  return {};
}

fs::path Store::cached_path(const cas::FileSpec& spec) const {
  const std::string hex = spec.id.to_hex();
  return root_ / "files" / hex.substr(0, 2) / (hex.substr(2) + (spec.mapped ? ".map" : ".one"));
}

WorkspaceResult<fs::path> Store::whole_file(const cas::FileSpec& spec) {
  platform::Bytes buffer;
  return whole_file_through(spec, buffer);
}

WorkspaceResult<fs::path> Store::whole_file_through(const cas::FileSpec& spec,
                                                    platform::Bytes& buffer) {
  const fs::path cached = cached_path(spec);
  if (is_cached(cached, spec.size)) return cached;

  std::error_code error;
  fs::create_directories(cached.parent_path(), error);
  if (error) return io_error(error);
  const fs::path temp = platform::hidden_random_temp_name(cached);
  platform::UniqueFd file(platform::open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!file.valid()) return io_error(platform::last_error());
  auto fail = [&](WorkspaceError failure) {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(failure));
  };
  if (auto written = write_read_only(file, spec, sync_, buffer); !written)
    return fail(written.error());
  if (::rename(temp.c_str(), cached.c_str()) != 0)
    return fail(WorkspaceError::from_io(platform::last_error()));
  return cached;
}

// The chunks are read straight into the buffer, which is written whenever
// the next chunk would not fit; a chunk longer than the buffer is read and
// written on its own.
WorkspaceResult<void> Store::write_into(const cas::FileSpec& spec, int fd,
                                        platform::Bytes& buffer) {
  return write_chunks_into(spec, TARNEL_TRY(file_chunks(spec)), fd, buffer);
}

WorkspaceResult<void> Store::write_chunks_into(const cas::FileSpec& spec,
                                               std::span<const cas::ChunkRef> chunks, int fd,
                                               platform::Bytes& buffer) {
  if (spec.recipe) return std::unexpected(unwrapped_before_stored());
  if (!adds_up_to(chunks, spec.size)) return std::unexpected(chunks_not_adding_up());
  if (buffer.size() != kLayBufferLen) buffer.resize_for_overwrite(kLayBufferLen);
  std::size_t filled = 0;
  auto write_out = [&](std::span<const std::uint8_t> bytes) -> WorkspaceResult<void> {
    if (auto error = platform::write_all(fd, bytes)) return io_error(error);
    return {};
  };
  for (const cas::ChunkRef& ref : chunks) {
    if (ref.length > buffer.size() - filled) {
      TARNEL_TRY(write_out(std::span(buffer).first(filled)));
      filled = 0;
    }
    if (ref.length <= buffer.size()) {
      TARNEL_TRY(chunk_into(ref, std::span(buffer).subspan(filled)));
      filled += ref.length;
    } else {
      platform::Bytes whole;
      whole.resize_for_overwrite(ref.length);  // chunk_into fills it or fails
      TARNEL_TRY(chunk_into(ref, whole));
      TARNEL_TRY(write_out(whole));
    }
  }
  return write_out(std::span(buffer).first(filled));
}

// Several threads each reading their own part of one pack share its open
// file, and so the system's guess of what comes next: without a word from
// the reader a cold pack is read a chunk at a time, each read waited for.
void Store::read_ahead(const cas::FileSpec& spec) {
  if (auto chunks = file_chunks(spec)) read_ahead(*chunks);
}

void Store::read_ahead(std::span<const cas::ChunkRef> chunks) {
  for (const cas::ChunkRef& ref : chunks) {
    std::vector<Location> locations;
    {
      std::lock_guard lock(index_mutex_);
      locations = index_.find(ref.id);
    }
    if (locations.empty()) continue;
    const Location& place = locations.front();
    if (auto file = open_pack(place.pack))
      (void)::posix_fadvise(file->get(), place.entry.offset, place.entry.stored,
                            POSIX_FADV_WILLNEED);
  }
}

WorkspaceResult<void> Store::write_read_only(platform::UniqueFd& file, const cas::FileSpec& spec,
                                             bool sync, platform::Bytes& buffer) {
  TARNEL_TRY(write_into(spec, file.get(), buffer));
  if (sync) {
    if (auto synced = platform::sync_fd(file.get())) return io_error(synced);
  }
  if (auto cleared = clear_write_bits(file.get())) return io_error(cleared);
  if (auto closed = file.close()) return io_error(closed);
  return {};
}

WorkspaceResult<void> Store::write_new_file(const cas::FileSpec& spec, const fs::path& destination,
                                            platform::Bytes& buffer) {
  platform::UniqueFd file(platform::open_retrying(destination, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!file.valid()) return io_error(platform::last_error());
  if (auto written = write_read_only(file, spec, false, buffer); !written) {
    file.reset();
    ::unlink(destination.c_str());
    return std::unexpected(written.error());
  }
  return {};
}

WorkspaceResult<bool> Store::lay_file(const cas::FileSpec& spec, const fs::path& destination) {
  platform::Bytes buffer;
  return lay_file(spec, destination, buffer);
}

WorkspaceResult<bool> Store::lay_file(const cas::FileSpec& spec, const fs::path& destination,
                                      platform::Bytes& buffer) {
  auto written_whole = [&]() -> WorkspaceResult<bool> {
    TARNEL_TRY(write_new_file(spec, destination, buffer));
    return true;
  };
  if (clones_fail_.load()) return written_whole();
  const fs::path cached = TARNEL_TRY(whole_file_through(spec, buffer));
  auto cloned = platform::clone_file(cached, destination);
  // A thread that found clones copying may have removed the cached copy
  // since: the file is written directly, as every later one is.
  if (!cloned && cloned.error() == std::errc::no_such_file_or_directory && clones_fail_.load()) {
    return written_whole();
  }
  const bool copied = TARNEL_TRY(std::move(cloned));
  if (copied) {
    // Without clones the cache only doubles what is laid: later files are
    // written directly.
    clones_fail_.store(true);
    ::unlink(cached.c_str());
  }
  return copied;
}

namespace {

// The file laid alone to find out whether clones work: the shortest of a
// block or more, as it costs a cached copy and, where clones copy, a copy
// besides, and a file system that keeps tiny files inside its metadata may
// refuse to clone those while it clones every larger file.
std::size_t trial_file(std::span<const Laying> files) {
  std::size_t trial = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::uint64_t size = files[i].spec.size;
    if (size < 4096) continue;
    if (files[trial].spec.size < 4096 || size < files[trial].spec.size) trial = i;
  }
  return trial;
}

}  // namespace

// One file is laid alone first: it tells whether clones work here, before
// other threads make cached copies that a copying volume only removes again.
// Where clones copy, the rest are written in stretches on every thread.
// Where they work, a file whose content came earlier in the list waits for
// a second round: two threads making the same cached copy would each rename
// theirs over the other's, and the file cloned from the copy replaced would
// share nothing. Each thread writes through a buffer of its own.
std::vector<WorkspaceResult<bool>> Store::lay_files(std::span<const Laying> files,
                                                    std::size_t workers) {
  std::vector<WorkspaceResult<bool>> outcomes(files.size());
  if (files.empty()) return outcomes;
  std::vector<std::size_t> rest;
  std::optional<std::size_t> trial;
  if (!clones_fail_.load()) {
    trial = trial_file(files);
    outcomes[*trial] = lay_file(files[*trial].spec, files[*trial].destination);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i != trial) rest.push_back(i);
  }
  if (clones_fail_.load()) {
    StretchedLay(*this, files, rest, outcomes).run(workers);
    return outcomes;
  }
  std::unordered_set<cas::Hash32> contents{files[*trial].spec.id};
  std::vector<std::size_t> firsts;
  std::vector<std::size_t> repeats;
  for (std::size_t i : rest)
    (contents.insert(files[i].spec.id).second ? firsts : repeats).push_back(i);
  for (const auto& round : {firsts, repeats}) {
    std::atomic<std::size_t> next{0};
    auto lay_the_round = [&] {
      platform::Bytes buffer;
      for (std::size_t at; (at = next.fetch_add(1)) < round.size();) {
        const Laying& file = files[round[at]];
        outcomes[round[at]] = lay_file(file.spec, file.destination, buffer);
      }
    };
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < std::min(workers, round.size()); ++t)
      threads.emplace_back(lay_the_round);
    lay_the_round();
  }
  return outcomes;
}

}  // namespace tarnel::workspace::store
