// Loaded into the tarnel program with LD_PRELOAD, for the tests that stop an
// operation at each of its writes: the program is killed with SIGKILL just
// before its TARNEL_KILL_AT-th change of the file system under the folder
// TARNEL_KILL_UNDER (a rename, a link, a removal, a new folder). A program
// that ends without being killed writes how many such changes it made to the
// file TARNEL_KILL_COUNT, when that is set, so that a test knows how many
// points there are to stop at. Programs that tarnel starts (git, curl) see
// the same variables and are left alone.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::atomic<long> changes{0};

bool is_tarnel() {
  static const bool tarnel = std::string(program_invocation_short_name) == "tarnel";
  return tarnel;
}

const char* watched() {
  static const char* under = getenv("TARNEL_KILL_UNDER");
  return under;
}

long stop_at() {
  static const long at = [] {
    const char* text = getenv("TARNEL_KILL_AT");
    return text ? atol(text) : 0L;
  }();
  return at;
}

// The path as the kernel will take it: relative ones from the working
// folder or from the folder the descriptor names.
std::string absolute(int folder, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  char base[PATH_MAX];
  if (folder == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) return path;
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = readlink(link.c_str(), base, sizeof base - 1);
    if (length < 0) return path;
    base[length] = '\0';
  }
  return std::string(base) + "/" + path;
}

bool is_under(const std::string& path) {
  const char* under = watched();
  if (under == nullptr || *under == '\0') return false;
  const std::size_t length = strlen(under);
  return path.compare(0, length, under) == 0 && (path.size() == length || path[length] == '/');
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What a power cut would find of one name written under the lost folder.
struct Written {
  bool bytes_durable = true;
  bool name_durable = true;
  bool folder = false;
  // While the name is not durable: a link to the file it replaced, and
  // how durable that one was.
  std::string replaced;
  bool replaced_bytes_durable = true;
};

const char* losing() {
  static const char* under = getenv("TARNEL_LOSE_UNDER");
  return under != nullptr && *under != '\0' ? under : nullptr;
}

bool is_lost_with(const std::string& path) {
  const char* under = losing();
  if (under == nullptr || !is_tarnel()) return false;
  const std::size_t length = strlen(under);
  return path.compare(0, length, under) == 0 && path.size() > length && path[length] == '/';
}

std::string parent_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Every call below that changes what is tracked holds this lock across the
// real call, so that a power cut sees each one done or not begun.
std::recursive_mutex tracking;
std::map<std::string, Written>& written() {
  static auto* names = new std::map<std::string, Written>;
  return *names;
}
std::unordered_map<int, std::string>& open_paths() {
  static auto* paths = new std::unordered_map<int, std::string>;
  return *paths;
}

// Whether the name, or a folder above it made since, would go.
bool name_goes(const std::string& path) {
  for (std::string at = path; is_lost_with(at); at = parent_of(at)) {
    const auto found = written().find(at);
    if (found != written().end() && !found->second.name_durable) return true;
  }
  return false;
}

void cut_to_half(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) syscall(SYS_truncate, path.c_str(), info.st_size / 2);
}

// Whether the name would go while the folder holding it stays.
bool only_name_goes(const std::string& path) {
  const auto found = written().find(path);
  return found != written().end() && !found->second.name_durable && !name_goes(parent_of(path));
}

// The power cut: deepest names first, so that a folder is empty when it goes.
// What it did is told, a line each, to the file TARNEL_LOSE_TOLD when set.
void lose_what_is_not_durable() {
  std::vector<std::pair<std::string, Written>> names(written().begin(), written().end());
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const char* told_to = getenv("TARNEL_LOSE_TOLD");
  FILE* told = told_to != nullptr ? fopen(told_to, "a") : nullptr;
  auto tell = [&](const char* what, const std::string& path) {
    if (told != nullptr) fprintf(told, "%s %s\n", what, path.c_str());
  };
  for (const auto& [path, state] : names) {
    if (!state.replaced.empty() && only_name_goes(path)) {
      tell("replaced again", path);
      syscall(SYS_renameat2, AT_FDCWD, state.replaced.c_str(), AT_FDCWD, path.c_str(), 0);
      if (!state.replaced_bytes_durable) cut_to_half(path);
    } else if (name_goes(path)) {
      tell("gone", path);
      syscall(SYS_unlinkat, AT_FDCWD, path.c_str(), state.folder ? AT_REMOVEDIR : 0);
    } else if (!state.bytes_durable && !state.folder) {
      tell("cut to half", path);
      cut_to_half(path);
    }
  }
  if (told != nullptr) fclose(told);
}

// A link to the file at `path` beside the lost folder, or nothing.
std::string kept_link(const std::string& path) {
  static std::atomic<long> kept{0};
  const std::string folder = std::string(losing()) + ".replaced";
  syscall(SYS_mkdirat, AT_FDCWD, folder.c_str(), 0700);
  const std::string link = folder + "/" + std::to_string(getpid()) + "-" + std::to_string(++kept);
  if (syscall(SYS_linkat, AT_FDCWD, path.c_str(), AT_FDCWD, link.c_str(), 0) != 0) return {};
  return link;
}

void about_to_change(int folder, const char* path) {
  if (!is_tarnel() || !is_under(absolute(folder, path))) return;
  const long count = ++changes;
  if (count != stop_at()) return;
  if (losing() != nullptr) {
    tracking.lock();  // held: no other thread changes anything from here
    lose_what_is_not_durable();
  }
  kill(getpid(), SIGKILL);
}

void note_opened(int fd, const std::string& path, int flags, bool existed) {
  // The lost folder itself is followed too, for the flushes of its names.
  if (fd < 0 || !(is_lost_with(path) || path == losing())) return;
  open_paths()[fd] = path;
  if ((flags & (O_WRONLY | O_RDWR)) == 0 || !is_lost_with(path)) return;
  Written& state = written()[path];
  state.bytes_durable = false;
  if (!existed) state.name_durable = false;
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

template <typename Open>
int open_tracked(int folder, const char* path, int flags, mode_t mode, Open real) {
  if (losing() == nullptr || !is_tarnel()) return real(mode);
  const std::string full = absolute(folder, path);
  std::lock_guard lock(tracking);
  const bool existed = (flags & O_CREAT) == 0 || exists(full);
  const int fd = real(mode);
  note_opened(fd, full, flags, existed);
  return fd;
}

void note_flushed(int fd) {
  const auto found = open_paths().find(fd);
  if (found == open_paths().end()) return;
  const std::string& path = found->second;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    for (auto& [name, state] : written()) {
      if (parent_of(name) != path) continue;
      state.name_durable = true;
      if (!state.replaced.empty()) syscall(SYS_unlinkat, AT_FDCWD, state.replaced.c_str(), 0);
      state.replaced.clear();
    }
    return;
  }
  if (const auto name = written().find(path); name != written().end())
    name->second.bytes_durable = true;
}

// Before the rename: what the name's last durable version is.
void note_replacing(const std::string& to, Written& moved) {
  if (!is_lost_with(to)) return;
  const auto there = written().find(to);
  if (there != written().end() && !there->second.name_durable) {
    moved.replaced = there->second.replaced;
    moved.replaced_bytes_durable = there->second.replaced_bytes_durable;
    there->second.replaced.clear();
    return;
  }
  struct stat info;
  if (lstat(to.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  moved.replaced = kept_link(to);
  moved.replaced_bytes_durable = there == written().end() || there->second.bytes_durable;
}

void note_renamed(const std::string& from, const std::string& to, Written moved) {
  if (!is_lost_with(to)) return;
  if (const auto found = written().find(from); found != written().end()) {
    moved.bytes_durable = found->second.bytes_durable;
    moved.folder = found->second.folder;
    written().erase(found);
  }
  moved.name_durable = false;
  written()[to] = moved;
}

// A rename, tracked for a power cut under the lost folder.
template <typename Rename>
int rename_tracked(const std::string& from, const std::string& to, Rename real) {
  std::lock_guard lock(tracking);
  Written moved;
  if (losing() != nullptr && is_tarnel()) note_replacing(to, moved);
  const int done = real();
  if (done == 0) {
    note_renamed(from, to, moved);
  } else if (!moved.replaced.empty()) {
    syscall(SYS_unlinkat, AT_FDCWD, moved.replaced.c_str(), 0);
  }
  return done;
}

void note_removed(const std::string& path) {
  written().erase(path);
}

__attribute__((destructor)) void tell_count() {
  const char* file = getenv("TARNEL_KILL_COUNT");
  if (!is_tarnel() || file == nullptr) return;
  if (FILE* out = fopen(file, "w")) {
    fprintf(out, "%ld\n", changes.load());
    fclose(out);
  }
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  about_to_change(AT_FDCWD, to);
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return rename_tracked(absolute(AT_FDCWD, from), absolute(AT_FDCWD, to),
                        [&] { return real(from, to); });
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  about_to_change(to_folder, to);
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return rename_tracked(absolute(from_folder, from), absolute(to_folder, to),
                        [&] { return real(from_folder, from, to_folder, to); });
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  about_to_change(to_folder, to);
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return rename_tracked(absolute(from_folder, from), absolute(to_folder, to),
                        [&] { return real(from_folder, from, to_folder, to, flags); });
}

int link(const char* from, const char* to) {
  about_to_change(AT_FDCWD, to);
  static auto real = next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  about_to_change(to_folder, to);
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(from_folder, from, to_folder, to, flags);
}

int unlink(const char* path) {
  about_to_change(AT_FDCWD, path);
  static auto real = next<int (*)(const char*)>("unlink");
  std::lock_guard lock(tracking);
  const int done = real(path);
  if (done == 0) note_removed(absolute(AT_FDCWD, path));
  return done;
}

int unlinkat(int folder, const char* path, int flags) {
  about_to_change(folder, path);
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  std::lock_guard lock(tracking);
  const int done = real(folder, path, flags);
  if (done == 0) note_removed(absolute(folder, path));
  return done;
}

int rmdir(const char* path) {
  about_to_change(AT_FDCWD, path);
  static auto real = next<int (*)(const char*)>("rmdir");
  std::lock_guard lock(tracking);
  const int done = real(path);
  if (done == 0) note_removed(absolute(AT_FDCWD, path));
  return done;
}

int remove(const char* path) {
  about_to_change(AT_FDCWD, path);
  static auto real = next<int (*)(const char*)>("remove");
  std::lock_guard lock(tracking);
  const int done = real(path);
  if (done == 0) note_removed(absolute(AT_FDCWD, path));
  return done;
}

int mkdir(const char* path, mode_t mode) {
  about_to_change(AT_FDCWD, path);
  static auto real = next<int (*)(const char*, mode_t)>("mkdir");
  std::lock_guard lock(tracking);
  const int done = real(path, mode);
  if (done == 0 && is_lost_with(absolute(AT_FDCWD, path)))
    written()[absolute(AT_FDCWD, path)] = Written{true, false, true, {}, true};
  return done;
}

int mkdirat(int folder, const char* path, mode_t mode) {
  about_to_change(folder, path);
  static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  std::lock_guard lock(tracking);
  const int done = real(folder, path, mode);
  if (done == 0 && is_lost_with(absolute(folder, path)))
    written()[absolute(folder, path)] = Written{true, false, true, {}, true};
  return done;
}

// The calls that open, flush and close, tracked only for a power cut.

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return open_tracked(AT_FDCWD, path, flags, mode,
                      [&](mode_t m) { return real(path, flags, m); });
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return open_tracked(AT_FDCWD, path, flags, mode,
                      [&](mode_t m) { return real(path, flags, m); });
}

int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return open_tracked(folder, path, flags, mode,
                      [&](mode_t m) { return real(folder, path, flags, m); });
}

int openat64(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return open_tracked(folder, path, flags, mode,
                      [&](mode_t m) { return real(folder, path, flags, m); });
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  if (losing() == nullptr || !is_tarnel()) return real(fd);
  std::lock_guard lock(tracking);
  open_paths().erase(fd);
  return real(fd);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (losing() == nullptr || !is_tarnel()) return real(fd);
  std::lock_guard lock(tracking);
  const int done = real(fd);
  if (done == 0) note_flushed(fd);
  return done;
}

int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  if (losing() == nullptr || !is_tarnel()) return real(fd);
  std::lock_guard lock(tracking);
  const int done = real(fd);
  if (done == 0) note_flushed(fd);
  return done;
}

int syncfs(int fd) {
  static auto real = next<int (*)(int)>("syncfs");
  if (losing() == nullptr || !is_tarnel()) return real(fd);
  std::lock_guard lock(tracking);
  const int done = real(fd);
  if (done == 0) {
    for (auto& [name, state] : written()) {
      if (!state.replaced.empty()) syscall(SYS_unlinkat, AT_FDCWD, state.replaced.c_str(), 0);
      state = Written{true, true, state.folder, {}, true};
    }
  }
  return done;
}

}  // extern "C"
