#include "app/window/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <utility>

#include "platform/file_status.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

namespace {

// Changes of content, names and the folder's own entries; never reads.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

std::int64_t file_clock_ns() {
  // File times come from the kernel's coarse clock, or finer but never
  // before it: read from that clock, "now" is never later than the stamp
  // of a change made after it.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return platform::saturating_ns(now.tv_sec, now.tv_nsec);
}

std::unique_ptr<Watcher> Watcher::start(const fs::path& game, const std::vector<std::string>& folders,
                                        Handler handler) {
  std::unique_ptr<Watcher> watcher = open(game);
  if (!watcher) return nullptr;
  watcher->add(folders);
  watcher->begin(std::move(handler));
  return watcher;
}

std::unique_ptr<Watcher> Watcher::open(const fs::path& game) {
  platform::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  platform::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!inotify.valid() || !wake.valid()) return nullptr;
  std::unique_ptr<Watcher> watcher(new Watcher(game, std::move(inotify), std::move(wake)));
  if (watcher->add_one("") < 0) return nullptr;
  return watcher;
}

void Watcher::begin(Handler handler) {
  if (thread_.joinable()) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
}

Watcher::Watcher(fs::path game, platform::UniqueFd inotify, platform::UniqueFd wake)
    : game_(std::move(game)), inotify_(std::move(inotify)), wake_(std::move(wake)) {}

Watcher::~Watcher() {
  stopping_ = true;
  const std::uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) {
    // The counter cannot overflow from one write; the thread also sees
    // `stopping_` at its next wake-up.
  }
  if (thread_.joinable()) thread_.join();
}

int Watcher::add_one(const std::string& folder) {
  fs::path path = folder.empty() ? game_ : game_ / folder;
  // The reading thread finds each event's folder under this lock: held from
  // before the watch exists, no event of the new watch is read before its
  // folder is known, and so none is dropped as a stranger's.
  std::lock_guard lock(mutex_);
  const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kChanges);
  if (wd < 0) return wd;
  folders_[wd] = std::move(path);
  watched_[folder] = wd;
  return wd;
}

void Watcher::add_since(const std::vector<std::string>& folders, std::int64_t since_ns) {
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    // Watched first, then looked through: a change after the look is the
    // kernel's to tell, one before it the look's.
    const int wd = add_one(folder);
    if (wd >= 0) catch_up(wd, game_ / folder, since_ns);
  }
}

void Watcher::catch_up(int wd, const fs::path& path, std::int64_t since_ns) {
  auto listing = platform::FolderListing::open(path);
  if (!listing) return;
  std::vector<fs::path> changed;
  // The folder's own change time moves when an entry goes: what went is
  // unknown, so the folder itself is told, as its watch would have.
  if (auto self = platform::status_of_open(listing->fd()); self && self->changed_ns >= since_ns) {
    changed.push_back(path);
  }
  for (;;) {
    auto entry = listing->next_entry();
    if (!entry || entry->name.empty()) break;
    // The listing's name is the entry's own, ended by a NUL.
    auto status = platform::status_in(listing->fd(), entry->name.data());
    if (status && status->changed_ns >= since_ns) changed.push_back(path / entry->name);
  }
  std::lock_guard lock(mutex_);
  for (auto& one : changed) caught_up_.emplace_back(wd, std::move(one));
}

void Watcher::keep_only(const std::vector<std::string>& folders) {
  const std::unordered_set<std::string> wanted(folders.begin(), folders.end());
  std::vector<std::string> missing;
  {
    std::lock_guard lock(mutex_);
    // Two names may reach one folder: a watch goes only when no name kept
    // reaches it.
    std::unordered_set<int> kept_watches{watched_.at("")};
    for (const auto& [folder, wd] : watched_) {
      if (wanted.contains(folder)) kept_watches.insert(wd);
    }
    std::erase_if(watched_, [&](const auto& entry) {
      const auto& [folder, wd] = entry;
      if (folder.empty() || wanted.contains(folder)) return false;
      if (!kept_watches.contains(wd)) {
        ::inotify_rm_watch(inotify_.get(), wd);
        folders_.erase(wd);
      }
      return true;
    });
    for (const auto& folder : folders) {
      if (!folder.empty() && !watched_.contains(folder)) missing.push_back(folder);
    }
  }
  add(missing);
}

void Watcher::add(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (!folder.empty()) add_one(folder);
  }
}

std::size_t Watcher::watches() const {
  std::lock_guard lock(mutex_);
  return folders_.size();
}

void Watcher::read_events(Seen& seen) {
  alignas(struct inotify_event) std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (got <= 0) return;
    std::lock_guard lock(mutex_);
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (at + size > got) break;
      const char* name = buffer.data() + at + sizeof(inotify_event);
      at += size;
      if (event.mask & IN_Q_OVERFLOW) {
        seen.overflow = true;
        continue;
      }
      auto folder = folders_.find(event.wd);
      if (folder == folders_.end()) continue;
      if (event.mask & IN_IGNORED) {
        // The folder went away; a folder made again under its name is
        // watched anew once the window hears of it.
        folders_.erase(folder);
        continue;
      }
      const std::size_t length = event.len ? ::strnlen(name, event.len) : 0;
      seen.paths.push_back(length ? folder->second / std::string(name, length) : folder->second);
    }
  }
}

void Watcher::serve() {
  Seen caught_up;
  {
    std::lock_guard lock(mutex_);
    for (auto& [wd, path] : caught_up_) {
      if (folders_.contains(wd)) caught_up.paths.push_back(std::move(path));
    }
    caught_up_.clear();
  }
  if (!caught_up.paths.empty()) handler_(std::move(caught_up));
  while (!stopping_) {
    std::array<pollfd, 2> fds{{{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    Seen seen;
    read_events(seen);
    if (!seen.paths.empty() || seen.overflow) handler_(std::move(seen));
  }
}

}  // namespace tarnel::app::window
