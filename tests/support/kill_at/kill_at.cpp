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

#include <atomic>
#include <climits>
#include <string>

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

void about_to_change(int folder, const char* path) {
  if (!is_tarnel() || !is_under(absolute(folder, path))) return;
  const long count = ++changes;
  if (count == stop_at()) kill(getpid(), SIGKILL);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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
  return real(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  about_to_change(to_folder, to);
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  about_to_change(to_folder, to);
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(from_folder, from, to_folder, to, flags);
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
  return real(path);
}

int unlinkat(int folder, const char* path, int flags) {
  about_to_change(folder, path);
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(folder, path, flags);
}

int rmdir(const char* path) {
  about_to_change(AT_FDCWD, path);
  static auto real = next<int (*)(const char*)>("rmdir");
  return real(path);
}

int remove(const char* path) {
  about_to_change(AT_FDCWD, path);
  static auto real = next<int (*)(const char*)>("remove");
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  about_to_change(AT_FDCWD, path);
  static auto real = next<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) {
  about_to_change(folder, path);
  static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(folder, path, mode);
}

}  // extern "C"
