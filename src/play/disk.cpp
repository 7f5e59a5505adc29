/*
 * Does the file work for a game's folders: listing them, placing files, creating and removing
 * folders, and writing durably. Placing a file tries a clone first, then a hard link where the
 * caller allows it, and a byte copy last; a target that already exists stops the attempt with
 * file_exists. Listing and removal cope with names that the disk spells differently from the one
 * asked for. Failures travel as plain error codes, and disk_error turns one into a message for the
 * person playing.
 */
#include "play/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/clone.h"
#include "platform/file_flags.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"
#include "play/not_a_build.h"
#include "release/decompose.h"
#include "text/text.h"
#include "workspace/atomic_write.h"

namespace tarnel::play::disk {

namespace {

bool is_absent(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

Done failed(std::error_code error) { return std::unexpected(error); }

}  // namespace

// One worker for each 16 items begun, up to 8 and up to the number of processors: 16 items give 1,
// 17 give 2, and 1000 items on 4 processors give 4. hardware_concurrency may answer 0, hence the
// floor of 1.
std::size_t workers_for(std::size_t n) {
  std::size_t processors = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::min({processors, std::size_t{8}, (n + 15) / 16});
}

// Calls `op` with the indexes from 0 to n - 1, each at most once, and gives back the first error
// recorded. With fewer than two workers the calls run in order on the caller's thread; otherwise
// they overlap, and `op` must guard whatever it shares between indexes.
TarnelResult<void> in_parallel(std::size_t n, const std::function<TarnelResult<void>(std::size_t)>& op) {
  const std::size_t workers = workers_for(n);
  if (workers < 2) {
    for (std::size_t i = 0; i < n; ++i) {
      if (auto done = op(i); !done) return done;
    }
    return {};
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex first_lock;
  std::optional<TarnelError> first;
  auto work = [&] {
    while (!stop.load()) {
      // Each index goes to one worker. The counter may run past n, by at most one step for each
      // worker, and that is how they learn that the work is done.
      std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      auto done = op(i);
      if (!done) {
        // Workers look at this before taking another item. Items already under way still finish,
        // and their errors are dropped once one is stored.
        stop = true;
        std::lock_guard hold(first_lock);
        if (!first) first = std::move(done.error());
      }
    }
  };
  {
    // The threads join at the end of this block, so `first` can be read below without the lock and
    // no thread outlives the locals it uses.
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

TarnelError disk_error(std::error_code error) {
  // std::errc has no value for an exhausted quota, so EDQUOT is compared by number.
  if (error == std::errc::no_space_on_device || error.value() == EDQUOT || error == std::errc::file_too_large) {
    return TarnelError("There is not enough room on this computer's disk.")
        .hint("Make some, then play again. What has come so far is kept.");
  }
  // Two names of a build can fall together on a disk that ignores case, as Readme and README do.
  if (error == std::errc::file_exists) return not_a_build("two of its files have one name on this computer");
  return TarnelError("Tarnel's folder for this game cannot be used.").details(error.message());
}

// Lists one folder and ties its entries to the paths that `paths` knows. The first pass collects
// the entries and counts how many answer to each listed path; the second needs those counts
// complete. An entry tied to no listed path keeps the path it has on disk and its flags as they
// were.
std::expected<std::vector<Found>, std::error_code> look(const fs::path& base, const std::string& relative,
                                                        const release::Paths& paths) {
  auto listing = platform::FolderListing::open(relative.empty() ? base : base / relative);
  if (!listing) return std::unexpected(listing.error());
  std::vector<Found> found;
  std::vector<std::optional<release::Paths::Spelled>> spellings;
  std::map<std::string, int> answered;
  while (true) {
    auto entry = listing->next_entry();
    if (!entry) return std::unexpected(entry.error());
    if (entry->name.empty()) break;
    Found one;
    one.name = std::string(entry->name);
    one.path = relative.empty() ? one.name : relative + "/" + one.name;
    one.kind = entry->kind.value_or(platform::EntryKind::Other);
    // Some file systems do not tell the kind along with the name, so it is asked for separately;
    // if that fails too, it stays Other.
    if (!entry->kind) {
      if (auto status = platform::status_in(listing->fd(), one.name.c_str())) one.kind = status->kind;
    }
    std::optional<release::Paths::Spelled> spelled;
    if (text::is_utf8(one.path)) spelled = paths.spelled(one.path);
    if (spelled) ++answered[spelled->path];
    spellings.push_back(std::move(spelled));
    found.push_back(std::move(one));
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& spelled = spellings[i];
    if (!spelled) continue;
    std::string_view last = spelled->path;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    bool exact = last == found[i].name;
    // An entry spelled differently stands for the listed path only if no other entry answers to it
    // and the disk finds it under the listed spelling. If `paths` answers README for an entry
    // readme, a disk that ignores case accepts it, while one that minds case finds no README and
    // the entry stays unlisted.
    bool only = answered[spelled->path] == 1 && platform::status_no_follow(base / spelled->path).has_value();
    if (!exact && !only) continue;
    found[i].path = spelled->path;
    found[i].listed_file = !spelled->is_folder;
    found[i].listed_folder = spelled->is_folder;
  }
  return found;
}

// Runs `op` on the path and, only when a non-ASCII name in valid UTF-8 is reported missing, again
// with the spellings from fold_name_composed and fold_name. The first retry that ends in anything
// but "missing" decides, be it success or another error; otherwise the first error stands. `op`
// may thus run three times.
std::error_code by_its_name(const fs::path& path, const std::function<std::error_code(const fs::path&)>& op) {
  std::error_code first = op(path);
  if (!first) return first;
  const std::string name = path.filename().string();
  bool ascii = std::all_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x80; });
  if (name.empty() || ascii || !text::is_utf8(name) || first != std::errc::no_such_file_or_directory) return first;
  // With the parent folder gone, no other spelling can be found either.
  if (!platform::status_no_follow(path.parent_path())) return first;
  for (const std::string& other : {release::fold_name_composed(name), release::fold_name(name)}) {
    if (other == name) continue;
    std::error_code again = op(path.parent_path() / other);
    if (again != std::errc::no_such_file_or_directory) return again;
  }
  return first;
}

// A locked source is reported as operation_not_supported, which makes both callers go on to
// another way of placing the file.
Done clone_unless_locked(const fs::path& source, const fs::path& target) {
  auto locked = platform::is_locked_against_change(source);
  if (!locked) return failed(locked.error());
  if (*locked) return failed(std::make_error_code(std::errc::operation_not_supported));
  return platform::clone_regular_file(source, target);
}

Done copy_with_permissions(const fs::path& source, const fs::path& target) {
  platform::UniqueFd in(platform::open_retrying(source, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return failed(platform::last_error());
  struct stat info {};
  // Asked of the open descriptor, so the mode belongs to the very file being read even if the path
  // is replaced meanwhile.
  if (::fstat(in.get(), &info) != 0) return failed(platform::last_error());
  // O_EXCL refuses an existing target, so the removal after a failed copy concerns a file created
  // here. The source's mode is put on after the last byte, since the umask would cut down a mode
  // given at creation.
  platform::UniqueFd out(platform::open_retrying(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.valid()) return failed(platform::last_error());
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    std::error_code error;
    if (got < 0) error = platform::last_error();
    else if (got > 0) error = platform::write_all(out.get(), std::span(buffer.data(), static_cast<std::size_t>(got)));
    if (error) {
      out.reset();
      ::unlink(target.c_str());
      return failed(error);
    }
    if (got == 0) break;
  }
  ::fchmod(out.get(), info.st_mode & 07777);
  return {};
}

Done copy_with_times(const fs::path& source, const fs::path& target) {
  auto cloned = clone_unless_locked(source, target);
  if (!cloned) {
    if (cloned.error() == std::errc::file_exists) return cloned;
    if (auto copied = copy_with_permissions(source, target); !copied) return copied;
  }
  // The modification time is best effort: the file counts as placed even when the time cannot be
  // set.
  if (auto status = platform::status_no_follow(source)) {
    platform::UniqueFd out(platform::open_retrying(target, O_WRONLY | O_CLOEXEC));
    if (out.valid()) platform::set_modified_only_ns(out.get(), status->modified_ns);
  }
  return {};
}

Done link_or_copy(const fs::path& source, const fs::path& target, bool modes_equal) {
  auto cloned = clone_unless_locked(source, target);
  if (cloned || cloned.error() == std::errc::file_exists) return cloned;
  // A hard link shares one inode with its source, and with it one mode, so it will not do where
  // the two modes must differ.
  if (modes_equal) {
    if (::link(source.c_str(), target.c_str()) == 0) return {};
    // Other refusals, such as a target on another volume, fall through to the copy.
    if (errno == EEXIST) return failed(platform::last_error());
  }
  return copy_with_permissions(source, target);
}

// Goes down from `base` one part at a time, so "a/b" makes a and then a/b; `base` itself must
// exist. Links are not followed: one standing where a folder belongs gives file_exists, so that
// nothing is created in the place it points to.
Done create_folders(const fs::path& base, const std::string& relative) {
  fs::path at = base;
  for (const auto& part : fs::path(relative)) {
    at /= part;
    auto status = platform::status_no_follow(at);
    if (!status) {
      if (status.error() != std::errc::no_such_file_or_directory) return failed(status.error());
      if (::mkdir(at.c_str(), 0777) == 0) continue;
      std::error_code error = platform::last_error();
      auto now = platform::status_no_follow(at);
      // Someone else may have made the folder since the look above, which is fine as long as it is
      // a folder.
      if (error == std::errc::file_exists && now && now->kind == platform::EntryKind::Folder) continue;
      return failed(error);
    }
    if (status->kind != platform::EntryKind::Folder) return failed(std::make_error_code(std::errc::file_exists));
  }
  return {};
}

namespace {

// Removes a tree depth first, going through by_its_name for names the disk does not find as
// listed. The listing is read to its end before anything is deleted, so deletions cannot disturb
// it. A link is not a Folder, so it is unlinked and never entered. What is already absent counts
// as removed.
std::error_code remove_tree_by_names(const fs::path& path) {
  auto listing = platform::FolderListing::open(path);
  if (!listing) return is_absent(listing.error()) ? std::error_code{} : listing.error();
  std::vector<std::pair<std::string, bool>> entries;
  while (true) {
    auto entry = listing->next_entry();
    if (!entry) return entry.error();
    if (entry->name.empty()) break;
    bool folder = false;
    if (entry->kind) {
      folder = *entry->kind == platform::EntryKind::Folder;
    } else if (auto status = platform::status_in(listing->fd(), std::string(entry->name).c_str())) {
      folder = status->kind == platform::EntryKind::Folder;
    }
    entries.emplace_back(std::string(entry->name), folder);
  }
  for (const auto& [name, folder] : entries) {
    std::error_code error = folder ? remove_tree_by_names(path / name)
                                   : by_its_name(path / name, [](const fs::path& p) {
                                       return ::unlink(p.c_str()) == 0 ? std::error_code{} : platform::last_error();
                                     });
    if (error && !is_absent(error)) return error;
  }
  std::error_code error = by_its_name(path, [](const fs::path& p) {
    return ::rmdir(p.c_str()) == 0 ? std::error_code{} : platform::last_error();
  });
  return error && !is_absent(error) ? error : std::error_code{};
}

}  // namespace

Done remove_folder(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  auto left = platform::status_no_follow(path);
  // Whether the folder still stands decides, not the answer of remove_all, so the slower removal
  // by names also runs when remove_all reported no error.
  if (left && left->kind == platform::EntryKind::Folder) {
    if (auto again = remove_tree_by_names(path)) return failed(again);
    return {};
  }
  if (error && !is_absent(error)) return failed(error);
  return {};
}

Done remove_file_by_name(const fs::path& path) {
  std::error_code error = by_its_name(path, [](const fs::path& p) {
    return ::unlink(p.c_str()) == 0 ? std::error_code{} : platform::last_error();
  });
  if (error && !is_absent(error)) return failed(error);
  return {};
}

Done sync_volume(const fs::path& folder) {
  if (!platform::sync_volume_of(folder)) return {};
  // The folder's own sync is the second resort, and its error is the only one reported.
  if (auto error = platform::sync_folder(folder)) return failed(error);
  return {};
}

TarnelResult<void> write_durably(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto written = workspace::write_file_atomically(path, bytes, true);
  if (!written) return std::unexpected(disk_error(written.error()));
  return {};
}

// Finds out by trial whether the volume keeps execute bits: a hidden probe file has them set and
// cleared, and is looked at anew after each step. Both steps are needed, as a file system that
// shows all files as executable passes the first and fails only the second.
bool keeps_modes(const fs::path& folder) {
  const fs::path probe = platform::hidden_temp_name(folder / "run");
  platform::UniqueFd file(platform::open_retrying(probe, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // Without a probe nothing is known, and modes are then taken to be kept.
  if (!file.valid()) return true;
  auto answer = [&] {
    if (::fchmod(file.get(), 0755) != 0) return false;
    auto on = regular_file_at(probe);
    if (!on || !on->any_execute_bit()) return false;
    if (::fchmod(file.get(), 0644) != 0) return false;
    auto off = regular_file_at(probe);
    return off && !off->any_execute_bit();
  }();
  ::unlink(probe.c_str());
  return answer;
}

// A link gives none even when it points to a regular file, because the status is that of the link
// itself.
std::optional<platform::FileStatus> regular_file_at(const fs::path& path) {
  auto status = platform::status_no_follow(path);
  if (!status || status->kind != platform::EntryKind::File) return std::nullopt;
  return *status;
}

}  // namespace tarnel::play::disk
