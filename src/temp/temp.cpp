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
      return TempDir(std::move(candidate), std::move(listed));
    }
    if (errno != EEXIST) return std::unexpected(platform::last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), listed_(std::move(other.listed_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    listed_ = std::move(other.listed_);
    other.path_.clear();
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

}  // namespace tarnel::temp
