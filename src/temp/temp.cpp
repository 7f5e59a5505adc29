#include "temp/temp.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/live_set.h"
#include "platform/os_error.h"
#include "sha256/sha256.h"

namespace tarnel::temp {
namespace {

// A pathological folder where every name is taken must not spin forever.
constexpr int kMaxNameTries = 4096;

std::uint64_t fresh_seed() {
  std::array<std::uint8_t, 8> bytes{};
  std::uint64_t seed = 0;
  if (sha256::fill_random(bytes)) {
    for (std::uint8_t b : bytes) seed = (seed << 8) | b;
    return seed;
  }
  // Without /dev/urandom the names only need to differ between processes.
  return static_cast<std::uint64_t>(::getpid()) << 32 ^
         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::uint32_t random_24_bits() {
  thread_local std::mt19937_64 generator{fresh_seed()};
  return static_cast<std::uint32_t>(generator() & 0xffffff);
}

std::string six_hex_digits(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", static_cast<unsigned>(value & 0xffffff));
  return text;
}

using FolderSet = platform::LiveSet<const char*>;

FolderSet& live_folders() {
  // Never destroyed: the sweep may read it while the program exits.
  static FolderSet* const folders = new FolderSet;
  return *folders;
}

std::unique_ptr<char[]> copy_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void remove_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The folder opened and share-locked for as long as its TempDir owns it;
// -1 when it cannot be, which only costs a sweep the knowledge of its owner.
int hold(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool made_with(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::filesystem::path system_temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

std::expected<TempDir, std::error_code> TempDir::create(std::string_view prefix) {
  // The change spans the making and the listing, so that a sweep cannot
  // come between the two and miss this folder.
  FolderSet::Change change(live_folders());
  if (!change.open()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  std::filesystem::path base = system_temp_folder();
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::filesystem::path candidate =
        base / (std::string(prefix) + six_hex_digits(random_24_bits()));
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      auto listed = copy_of(candidate);
      if (!live_folders().add(listed.get())) {
        ::rmdir(candidate.c_str());
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
      }
      const int held = hold(candidate);
      return TempDir(std::move(candidate), std::move(listed), held);
    }
    if (errno != EEXIST) return std::unexpected(platform::last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), listed_(std::move(other.listed_)), hold_(other.hold_) {
  other.path_.clear();
  other.hold_ = -1;
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    listed_ = std::move(other.listed_);
    hold_ = other.hold_;
    other.path_.clear();
    other.hold_ = -1;
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

// The folder goes before its listing: a sweep that comes in between removes
// it once more, which is harmless, while one that found it unlisted and
// still there would leave it behind.
void TempDir::remove() {
  if (path_.empty()) return;
  remove_folder(path_);
  path_.clear();
  if (hold_ >= 0) ::close(hold_);
  hold_ = -1;
  FolderSet::Change change(live_folders());
  if (change.open()) {
    live_folders().remove(listed_.get());
    listed_.reset();
  } else {
    // The sweep reads the copy until the program ends.
    listed_.release();
  }
}

void remove_live_folders() {
  FolderSet& folders = live_folders();
  folders.close();
  folders.for_each([](const char* path) { remove_folder(path); });
}

void remove_dead_folders(std::string_view prefix) {
  const std::filesystem::path base = system_temp_folder();
  std::error_code error;
  std::filesystem::directory_iterator entries(base, error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::filesystem::path path = entry.path();
    if (!made_with(path.filename().native(), prefix)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // Taking the lock whole means no owner holds it any more.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_folder(path);
    }
    ::close(fd);
  }
}

}  // namespace tarnel::temp
