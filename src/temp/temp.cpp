#include "temp/temp.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::filesystem::path system_temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

std::expected<TempDir, std::error_code> TempDir::create(std::string_view prefix) {
  std::filesystem::path base = system_temp_folder();
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::filesystem::path candidate =
        base / (std::string(prefix) + six_hex_digits(random_24_bits()));
    if (::mkdir(candidate.c_str(), 0700) == 0) return TempDir(std::move(candidate));
    if (errno != EEXIST) return std::unexpected(platform::last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace tarnel::temp
