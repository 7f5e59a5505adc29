/*
 * Gathers what a git answer depends on, such as environment, program file and command, into keys
 * of length-prefixed pieces, and reads and writes the small files that keep such answers. Where an
 * input cannot be pinned down, the functions return nothing instead of a partial piece, so a
 * caller must not build a key from what is left. Writing a record also trims its folder.
 */
#include "context/kept_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "sha256/sha256.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tarnel::context::kept {
namespace {

namespace fs = std::filesystem;

// The GIT_ variables that neither move git's files nor give it settings,
// by name and by the start of their names; with any other set, git is
// asked.
constexpr std::array<std::string_view, 12> kHarmlessVariables = {
    "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM",   "GIT_EDITOR",
    "GIT_SEQUENCE_EDITOR", "GIT_MERGE_AUTOEDIT",
    "GIT_TERMINAL_PROMPT", "GIT_PAGER",
    "GIT_ASKPASS",         "GIT_SSH",
    "GIT_SSH_COMMAND",     "GIT_SSH_VARIANT",
};
constexpr std::array<std::string_view, 6> kHarmlessStarts = {
    "GIT_AUTHOR_", "GIT_COMMITTER_", "GIT_SSL_", "GIT_HTTP_", "GIT_CURL_", "GIT_LFS_",
};

bool harmless(std::string_view name) {
  return std::ranges::find(kHarmlessVariables, name) != kHarmlessVariables.end() ||
         std::ranges::any_of(kHarmlessStarts,
                             [&](std::string_view start) { return name.starts_with(start); });
}

// Every entry whose time can be read counts, whatever its name, so the folder should hold records
// alone. An unreadable time leaves an entry out of both the count and the removal.
void remove_oldest(const fs::path& folder, std::size_t most) {
  std::error_code error;
  std::vector<std::pair<fs::file_time_type, fs::path>> records;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    auto when = entry.last_write_time(error);
    if (!error) records.emplace_back(when, entry.path());
  }
  if (records.size() <= most) return;
  // Pairs sort by time first and by path when times are equal.
  std::ranges::sort(records);
  // With 12 entries and `most` 10, this removes indexes 0 and 1, the two oldest.
  for (std::size_t i = 0; i + most < records.size(); ++i) fs::remove(records[i].second, error);
}

}  // namespace

// "ab" then "c" gives "2:ab\n1:c\n", while "abc" gives "3:abc\n". The length governs, so a piece
// may itself hold colons and line feeds.
void add(std::string& key, std::string_view piece) {
  key += std::to_string(piece.size());
  key += ':';
  key += piece;
  key += '\n';
}

std::optional<std::string_view> take_piece(std::string_view& bytes) {
  std::size_t colon = bytes.find(':');
  // The largest 64-bit size has 20 digits, so a colon further on cannot end a valid length.
  if (colon == std::string_view::npos || colon == 0 || colon > 20) return std::nullopt;
  std::size_t size = 0;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + colon, size);
  // The number must reach right up to the colon, which refuses "3x:". The size is compared with
  // the bytes left after the colon because adding it to the offset could wrap around for a huge
  // value.
  if (error != std::errc() || end != bytes.data() + colon || size > bytes.size() - colon - 1)
    return std::nullopt;
  std::string_view piece = bytes.substr(colon + 1, size);
  bytes.remove_prefix(colon + 1 + size);
  // By now `bytes` has already moved past the piece, so after a missing line feed the caller must
  // stop and not try again from there.
  if (!bytes.starts_with('\n')) return std::nullopt;
  bytes.remove_prefix(1);
  return piece;
}

std::string hex_digest(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : sha256::hash(bytes)) {
    // High half first, so byte 0xaf becomes "af" and the 32-byte digest 64 digits.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

std::optional<std::vector<std::string>> environment_pieces() {
  std::vector<std::string> found;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view variable(*entry);
    std::string_view name = variable.substr(0, variable.find('='));
    if (name.starts_with("GIT_")) {
      // One variable outside the lists spoils the whole result. The harmless ones are still
      // recorded with their values, so changing one changes the key.
      if (!harmless(name)) return std::nullopt;
      found.emplace_back(variable);
    } else if (name == "HOME" || name == "XDG_CONFIG_HOME") {
      found.emplace_back(variable);
    }
  }
  // The order of the environment carries no meaning; sorting keeps it from changing the key.
  std::ranges::sort(found);
  return found;
}

std::optional<std::string> program_identity(const fs::path& program) {
  // What a relative name refers to depends on the current folder, so it identifies no single file.
  if (!program.is_absolute()) return std::nullopt;
  int fd = platform::open_retrying(program, O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  constexpr std::array<char, 4> kElf = {'\x7f', 'E', 'L', 'F'};
  std::array<char, 4> magic{};
  // Type, first bytes and the details used below all come from one open descriptor, so they
  // describe the same file even if the name is replaced meanwhile. A script beginning with "#!"
  // fails the ELF comparison.
  bool binary = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                ::pread(fd, magic.data(), magic.size(), 0) == static_cast<ssize_t>(magic.size()) &&
                magic == kElf;
  ::close(fd);
  if (!binary) return std::nullopt;
  // Not its change time: that moves whenever a link to the file is made
  // or removed, while a git installed over it is a new file.
  return program.string() + " " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
         " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

void add_command(std::string& key, const process::Command& command) {
  add(key, command.program.string());
  for (const std::string& arg : command.args) add(key, arg);
  // No folder is recorded as an empty piece, "0:\n", so the folder has its place after the
  // arguments either way.
  add(key, command.folder ? command.folder->string() : std::string());
  // A variable set to nothing reads "NAME=" and a removed one "NAME unset", so the two give
  // different keys.
  for (const auto& [name, value] : command.env)
    add(key, name + (value ? "=" + *value : std::string(" unset")));
}

std::optional<std::string> read_bounded(const fs::path& path, std::size_t limit) {
  // O_NOFOLLOW refuses a link only as the last part of the path; folders above it may still be
  // links.
  int fd = platform::open_retrying(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  platform::Bytes bytes;
  // The size test avoids reading a file already too large. Asking for one byte beyond the limit
  // exposes a file that grew after fstat, which the size test after the close then refuses.
  bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) <= limit &&
              !platform::read_up_to(fd, limit + 1, bytes);
  ::close(fd);
  if (!read || bytes.size() > limit) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void keep_record(const fs::path& path, const std::string& bytes, std::size_t most) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return;
  platform::ReplaceOptions options;
  options.sync = false;
  // The settings a record holds may hold secrets.
  options.mode = 0600;
  // Trimming waits for a successful write, so a failed one costs no older record. The new record
  // is in the folder by then and counts towards `most`.
  if (platform::write_replacing(path, bytes, platform::hidden_random_temp_name, options)) {
    remove_oldest(path.parent_path(), most);
  }
}

}  // namespace tarnel::context::kept
