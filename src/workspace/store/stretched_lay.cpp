#include "workspace/store/stretched_lay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "platform/unnamed_file.h"
#include "workspace/store/write_bits.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;

// Files open at once for each thread: enough that a thread finding no
// stretch ready opens the next file, few enough for any descriptor limit.
constexpr std::size_t kOpenFilesPerWorker = 2;

WorkspaceError io_failure(std::error_code error) {
  return WorkspaceError::from_io(error);
}

// Chunks written by one call at most: far below any system's IOV_MAX.
constexpr std::size_t kMostRoomsWritten = 256;

// Every byte of the rooms, in order, from `offset` on, through short writes.
std::error_code write_all_at(int fd, std::span<const platform::Bytes> rooms, std::uint64_t offset) {
  std::array<iovec, kMostRoomsWritten> pieces{};
  std::size_t count = 0;
  for (const platform::Bytes& room : rooms) {
    if (room.empty()) continue;
    pieces[count++] = {const_cast<std::uint8_t*>(room.data()), room.size()};
  }
  std::span<iovec> left(pieces.data(), count);
  while (!left.empty()) {
    const ssize_t wrote =
        ::pwritev(fd, left.data(), static_cast<int>(left.size()), static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return platform::last_error();
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    offset += static_cast<std::uint64_t>(wrote);
    for (auto done = static_cast<std::size_t>(wrote); done > 0;) {
      const std::size_t here = std::min(done, left.front().iov_len);
      left.front().iov_base = static_cast<std::uint8_t*>(left.front().iov_base) + here;
      left.front().iov_len -= here;
      done -= here;
      if (left.front().iov_len == 0) left = left.subspan(1);
    }
  }
  return {};
}

fs::path folder_of(const fs::path& destination) {
  return destination.has_parent_path() ? destination.parent_path() : fs::path(".");
}

}  // namespace

struct StretchedLay::OpenFile {
  std::size_t index = 0;
  platform::UniqueFd fd;
  // Made under its name (no unnamed files here): removed when it fails.
  bool named = false;
  std::vector<cas::ChunkRef> chunks;
  std::atomic<std::size_t> left{0};
  std::mutex mutex;
  // The failure of the first stretch in file order that failed.
  std::optional<WorkspaceError> failure;
  std::size_t failed_stretch = 0;
};

StretchedLay::StretchedLay(Store& store, std::span<const Laying> files,
                           std::span<const std::size_t> which,
                           std::span<WorkspaceResult<bool>> outcomes)
    : store_(store), files_(files), which_(which), outcomes_(outcomes) {
  std::lock_guard lock(store_.index_mutex_);
  index_ = store_.index_;
}

void StretchedLay::run(std::size_t workers) {
  workers = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(which_.size(), 1));
  most_open_ = kOpenFilesPerWorker * workers;
  std::vector<std::jthread> threads;
  for (std::size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the threads started share the rest
    }
  }
  work();
}

// A thread takes a stretch that is ready before it opens another file, so
// that files are finished, and their descriptors closed, in about the order
// they were opened. None leaves while a file is being opened: the last file
// may be a large one that every thread should share.
void StretchedLay::work() {
  Rooms rooms;
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return !ready_.empty() || (next_ < which_.size() && open_ < most_open_) ||
             (next_ == which_.size() && opening_ == 0);
    });
    if (!ready_.empty()) {
      Stretch stretch = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      auto written = write_stretch(stretch, rooms);
      stretch_done(stretch, std::move(written));
      continue;
    }
    if (next_ == which_.size()) return;
    const std::size_t index = which_[next_++];
    ++open_;
    ++opening_;
    lock.unlock();
    std::vector<Stretch> stretches = open_file(index);
    lock.lock();
    --opening_;
    if (stretches.empty()) --open_;
    for (Stretch& stretch : stretches) ready_.push_back(std::move(stretch));
    lock.unlock();
    changed_.notify_all();
  }
}

std::vector<StretchedLay::Stretch> StretchedLay::open_file(std::size_t index) {
  const Laying& laying = files_[index];
  auto fail = [&](WorkspaceError failure) {
    outcomes_[index] = std::unexpected(std::move(failure));
    return std::vector<Stretch>{};
  };
  // An unnamed file finds a taken name only when it is named; looking
  // first saves writing it for nothing.
  struct stat taken {};
  if (unnamed_.load() && ::lstat(laying.destination.c_str(), &taken) == 0)
    return fail(io_failure(std::make_error_code(std::errc::file_exists)));

  auto file = std::make_shared<OpenFile>();
  file->index = index;
  if (unnamed_.load()) {
    auto opened = platform::open_unnamed_file(folder_of(laying.destination), 0666);
    if (opened) {
      file->fd = std::move(*opened);
    } else if (opened.error() == std::errc::operation_not_supported) {
      unnamed_.store(false);
    } else {
      return fail(io_failure(opened.error()));
    }
  }
  if (!file->fd.valid()) {
    file->fd = platform::UniqueFd(
        platform::open_retrying(laying.destination, O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!file->fd.valid()) return fail(io_failure(platform::last_error()));
    file->named = true;
  }
  auto chunks = store_.file_chunks(laying.spec);
  if (!chunks) {
    file->failure = std::move(chunks.error());
    finish(*file);
    return {};
  }
  file->chunks = std::move(*chunks);

  std::vector<Stretch> stretches;
  std::uint64_t offset = 0;
  std::size_t first = 0;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < file->chunks.size(); ++i) {
    length += file->chunks[i].length;
    if (length >= kStretchLen || i + 1 == file->chunks.size()) {
      stretches.push_back({file, stretches.size(), first, i + 1, offset});
      offset += length;
      first = i + 1;
      length = 0;
    }
  }
  if (stretches.empty()) stretches.push_back({file, 0, 0, 0, 0});  // an empty file
  // Set first, the length lets stretches be written in any order without
  // the file growing under each one; a named file is not, so that a crash
  // leaves it no longer than what was written.
  if (stretches.size() > 1 && !file->named &&
      ::ftruncate(file->fd.get(), static_cast<off_t>(laying.spec.size)) != 0) {
    file->failure = io_failure(platform::last_error());
    finish(*file);
    return {};
  }
  file->left.store(stretches.size());
  return stretches;
}

// Each chunk is read into a room of its own and the rooms are written
// together, a megabyte or so at a time, so that no byte is copied between
// reading and writing.
WorkspaceResult<void> StretchedLay::write_stretch(const Stretch& stretch, Rooms& rooms) {
  const int fd = stretch.file->fd.get();
  std::uint64_t at = stretch.offset;
  std::size_t used = 0;
  std::size_t held = 0;
  auto write_out = [&]() -> WorkspaceResult<void> {
    if (auto error = write_all_at(fd, std::span(rooms).first(used), at))
      return std::unexpected(io_failure(error));
    at += held;
    used = 0;
    held = 0;
    return {};
  };
  for (std::size_t i = stretch.first_chunk; i < stretch.end_chunk; ++i) {
    const cas::ChunkRef& ref = stretch.file->chunks[i];
    if (used == rooms.size()) rooms.emplace_back();
    platform::Bytes& room = rooms[used];
    TARNEL_TRY(read_chunk(ref, room));
    ++used;
    held += room.size();
    if (held >= kLayBufferLen || used == kMostRoomsWritten) TARNEL_TRY(write_out());
  }
  return write_out();
}

// Every chunk read looks in every segment, and the store looks under its
// index lock, which a lay's threads then take turns at: they look in the
// segments as the lay found them instead, in the store's order, without a
// lock, and a chunk found nowhere there is read as the store reads any
// chunk, with its second look after listing the index again.
WorkspaceResult<void> StretchedLay::read_chunk(const cas::ChunkRef& ref, platform::Bytes& room) {
  auto of_its_length = [&]() -> WorkspaceResult<void> {
    if (room.size() == ref.length) return {};
    return std::unexpected(
        WorkspaceError::damaged("a chunk is not as long as the file that holds it says"));
  };
  for (const Index::Segment& segment : index_.segments) {
    const std::optional<Location> location = segment.segment->find(ref.id);
    if (!location) continue;
    room.resize_for_overwrite(location->entry.raw);  // read_at fills it or fails
    if (store_.read_at(*location, room)) return of_its_length();
  }
  if (!TARNEL_TRY(store_.chunk(ref.id, room)))
    return std::unexpected(WorkspaceError::chunk_nowhere(ref.id));
  return of_its_length();
}

void StretchedLay::stretch_done(const Stretch& stretch, WorkspaceResult<void> written) {
  OpenFile& file = *stretch.file;
  if (!written) {
    std::lock_guard lock(file.mutex);
    if (!file.failure || stretch.number < file.failed_stretch) {
      file.failure = std::move(written.error());
      file.failed_stretch = stretch.number;
    }
  }
  if (file.left.fetch_sub(1) != 1) return;
  finish(file);
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_all();
}

void StretchedLay::finish(OpenFile& file) {
  const fs::path& destination = files_[file.index].destination;
  auto fail = [&](WorkspaceError failure, bool named) {
    file.fd.reset();
    if (named) ::unlink(destination.c_str());
    outcomes_[file.index] = std::unexpected(std::move(failure));
  };
  if (file.failure) return fail(std::move(*file.failure), file.named);
  if (auto cleared = clear_write_bits(file.fd.get())) return fail(io_failure(cleared), file.named);
  if (!file.named) {
    if (auto named = platform::name_unnamed_file(file.fd.get(), destination))
      return fail(io_failure(named), false);
  }
  if (auto closed = file.fd.close()) return fail(io_failure(closed), true);
  outcomes_[file.index] = true;
}

}  // namespace tarnel::workspace::store
