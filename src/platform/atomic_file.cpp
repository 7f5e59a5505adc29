/*
 * Writes new contents to a separate file and renames it over the target, so the target's name
 * leads to whole contents at each moment. A namer builds the temporary name from the target, the
 * process id and a counter shared by the namers here. StagedFile::write creates and fills that
 * file, and put_in_place renames it; until then the StagedFile owns the file and its destructor
 * deletes it. write_replacing runs both steps at once. write_through_lock does the same work with
 * a name fixed by the caller, so there a taken name is an error and not a reason to try another.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"

namespace tarnel::platform {
namespace {

// A folder where every temporary name is taken must not spin forever.
constexpr int kMaxNameTries = 4096;

std::atomic<std::uint64_t> g_temp_counter{0};

// fetch_add hands each number out once, so two threads that stage the same target at the same time
// still get different names.
std::string next_number() {
  return std::to_string(g_temp_counter.fetch_add(1));
}

std::uint32_t random_word() {
  // Seeded once per thread from the system's random source; names need no
  // secrecy, only to be unlikely to meet another process's.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points above U+10FFFF.
bool is_utf8(std::string_view bytes) {
  // Each round checks one whole character. For E2 82 AC the lead E2 gives length 3, 82 and AC both
  // have 10 as their top bits, and i moves on by 3. Leads 80 to C1 and F5 to FF get length 0 and
  // fail at once.
  for (std::size_t i = 0; i < bytes.size();) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    unsigned char lead = byte(i);
    std::size_t len = lead < 0x80                    ? 1
                      : lead >= 0xC2 && lead <= 0xDF ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                     : 0;
    // The length is checked first, so that a character cut off by the end of the text is refused
    // before its later bytes are read.
    if (len == 0 || i + len > bytes.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    }
    if (len >= 3) {
      unsigned char second = byte(i + 1);
      // The second byte settles what the lead leaves open: E0 80 would be overlong, ED A0 begins
      // the surrogate U+D800, F0 80 would be overlong, and F4 90 begins U+110000, just past the
      // last code point.
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
          (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return false;
      }
    }
    i += len;
  }
  return true;
}

}  // namespace

std::filesystem::path temp_name_by_extension(const std::filesystem::path& target) {
  std::filesystem::path name = target;
  // replace_extension drops an old extension and adds the dot itself, so "a.txt" and "a.bin" share
  // the stem "a" here and only the counter keeps their temporary names apart.
  name.replace_extension(std::to_string(::getpid()) + "-" + next_number());
  return name;
}

std::filesystem::path hidden_temp_name(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.empty()) name = "file";
  return target.parent_path() /
         ("." + name + "." + std::to_string(::getpid()) + "." + next_number() + ".tmp");
}

std::filesystem::path hidden_random_temp_name(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || !is_utf8(name)) name = "file";
  // Eight hexadecimal digits and the terminating zero fill the nine bytes exactly.
  char random[9];
  std::snprintf(random, sizeof random, "%08x", random_word());
  return target.parent_path() / ("." + name + "." + std::to_string(::getpid()) + "." +
                                 next_number() + "." + random + ".tmp");
}

std::expected<StagedFile, std::error_code> StagedFile::write(const std::filesystem::path& target,
                                                             std::string_view bytes,
                                                             const TempNamer& temp_name,
                                                             ReplaceOptions options) {
  std::filesystem::path staged;
  UniqueFd fd;
  // O_EXCL makes a taken name fail with EEXIST, and only that failure asks the namer again. Any
  // other error, or the last allowed try, ends the loop, so a namer that kept returning one taken
  // name would fail and not hang.
  for (int attempt = 0; !fd.valid(); ++attempt) {
    staged = temp_name(target);
    fd.reset(open_retrying(staged, O_WRONLY | O_CREAT | O_EXCL, options.mode));
    if (!fd.valid() && (errno != EEXIST || attempt + 1 == kMaxNameTries)) {
      return std::unexpected(last_error());
    }
  }
  std::error_code error = write_all(fd.get(), bytes);
  if (!error && options.sync) error = sync_fd(fd.get());
  // The descriptor is closed even after a failed write, and close can itself report a write error,
  // so its result counts; the earliest error is the one returned.
  if (std::error_code closed = fd.close(); !error) error = closed;
  if (error) {
    ::unlink(staged.c_str());
    return std::unexpected(error);
  }
  return StagedFile(std::move(staged), target, options.sync_folder);
}

std::expected<StagedFile, std::error_code> StagedFile::write(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> bytes,
                                                             const TempNamer& temp_name,
                                                             ReplaceOptions options) {
  return write(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
               temp_name, options);
}

// The source's path must end up empty, which a plain move does not promise; otherwise its
// destructor would delete the file that now belongs to this object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : staged_(std::exchange(other.staged_, {})),
      target_(std::move(other.target_)),
      sync_folder_(other.sync_folder_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // The file this object still holds was never put in place and would be left in the folder once
    // its name is overwritten.
    remove();
    staged_ = std::exchange(other.staged_, {});
    target_ = std::move(other.target_);
    sync_folder_ = other.sync_folder_;
  }
  return *this;
}

StagedFile::~StagedFile() {
  remove();
}

void StagedFile::remove() {
  if (!staged_.empty()) ::unlink(staged_.c_str());
  staged_.clear();
}

std::expected<void, std::error_code> StagedFile::put_in_place() {
  if (::rename(staged_.c_str(), target_.c_str()) != 0) {
    // Taken before remove(), whose unlink may change errno.
    std::error_code error = last_error();
    remove();
    return std::unexpected(error);
  }
  // The temporary name no longer exists after the rename, so the destructor must not unlink it. An
  // error from the folder flush below therefore comes back with the new contents already in place.
  staged_.clear();
  if (sync_folder_) {
    std::filesystem::path folder = target_.parent_path();
    // A bare target such as "head" has an empty parent path, which stands for the current folder.
    if (std::error_code synced = sync_folder(folder.empty() ? "." : folder)) {
      return std::unexpected(synced);
    }
  }
  return {};
}

std::expected<void, std::error_code> write_replacing(const std::filesystem::path& target,
                                                     std::span<const std::uint8_t> bytes,
                                                     const TempNamer& temp_name,
                                                     ReplaceOptions options) {
  return write_replacing(
      target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      temp_name, options);
}

std::expected<void, std::error_code> write_replacing(const std::filesystem::path& target,
                                                     std::string_view bytes,
                                                     const TempNamer& temp_name,
                                                     ReplaceOptions options) {
  auto staged = StagedFile::write(target, bytes, temp_name, options);
  if (!staged) return std::unexpected(staged.error());
  return staged->put_in_place();
}

// The lock must be on the target's file system, because rename does not work across two.
std::expected<void, std::error_code> write_through_lock(const std::filesystem::path& target,
                                                        const std::filesystem::path& lock,
                                                        std::string_view bytes) {
  UniqueFd fd(open_retrying(lock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // Returns without an unlink: a lock that could not be created here may belong to another
  // program. Past this line the lock is ours, and each failure removes it.
  if (!fd.valid()) return std::unexpected(last_error());
  std::error_code error = write_all(fd.get(), bytes);
  if (std::error_code closed = fd.close(); !error) error = closed;
  if (!error && ::rename(lock.c_str(), target.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(lock.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace tarnel::platform
