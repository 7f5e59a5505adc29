/*
 * Builds the bytes of a git index and puts them in place. index_bytes writes the header, one entry
 * per file, the folder trees if given, and a SHA-1 of all that; write_index then replaces the file
 * under git's own lock. Nothing here sorts the files, so they must come in path order.
 */
#include "git_bridge/index.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/file_status.h"

namespace tarnel::git_bridge {
namespace {

// Git holds its index lock for milliseconds; a second is plenty for a
// loaded computer and short enough for a save to wait.
constexpr std::chrono::milliseconds kLockWait{1000};
constexpr std::chrono::milliseconds kFirstLockPause{2};
constexpr std::chrono::milliseconds kLongestLockPause{100};

using workspace::journal::Journal;


// Big-endian, and only the low 32 bits: an inode of 0x100000005 is written as 5.
void put32(std::string& out, std::uint64_t value) {
  std::uint8_t word[4];
  platform::be::store32(word, static_cast<std::uint32_t>(value));
  out.append(reinterpret_cast<const char*>(word), 4);
}

// Seconds and nanoseconds of a saturating nanosecond total.
void put_time(std::string& out, std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000;
  std::int64_t rest = ns % 1000000000;
  // Division rounds toward zero, but the nanoseconds must not be negative: -1 ns becomes -1 second
  // and 999999999.
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  put32(out, static_cast<std::uint64_t>(seconds));
  put32(out, static_cast<std::uint64_t>(rest));
}

// The file's status when the journal vouches for it.
std::optional<platform::FileStatus> trusted_status(const std::filesystem::path& game_folder, const CodeFile& file,
                                                   const Journal::Files& journal) {
  auto entry = journal.find(file.path);
  // A record of another stored file must not lend its status, or git would trust this blob for
  // content it does not have.
  if (entry == journal.end() || entry->second.spec != file.spec) return std::nullopt;
  auto status = platform::status_no_follow(game_folder / file.path);
  if (!status || Journal::differs(entry->second, *status)) return std::nullopt;
  return *status;
}

void put_entry(std::string& out, const CodeFile& file, const std::optional<platform::FileStatus>& status) {
  const std::size_t start = out.size();
  if (status) {
    put_time(out, status->changed_ns);
    put_time(out, status->modified_ns);
    put32(out, status->device);
    put32(out, status->inode);
  } else {
    // Six words: two times of two words each, the device and the inode. The mode below is written
    // either way.
    out.append(24, '\0');
  }
  put32(out, file.mode);
  if (status) {
    put32(out, status->owner);
    put32(out, status->group);
    put32(out, status->size);
  } else {
    out.append(12, '\0');
  }
  out.append(reinterpret_cast<const char*>(file.blob.data()), file.blob.size());
  // The length takes the low 12 bits; the bits above, git's stage and marks, stay zero. A path of
  // 5000 bytes is written as 4095.
  const auto flags = static_cast<std::uint16_t>(std::min(file.path.size(), kLongPath));
  out.push_back(static_cast<char>(flags >> 8));
  out.push_back(static_cast<char>(flags & 0xFF));
  out += file.path;
  // One to eight NULs: the path always ends with at least one.
  const std::size_t length = out.size() - start;
  // 62 bytes come before the path. A path of 9 makes 71 and gets one NUL; a path of 10 makes 72
  // and gets eight.
  out.append(8 - length % 8, '\0');
}

void put_folder(std::string& out, const FolderTree& folder) {
  out += folder.name;
  out.push_back('\0');
  out += std::to_string(folder.files) + " " + std::to_string(folder.folders.size()) + "\n";
  out.append(reinterpret_cast<const char*>(folder.id.data()), folder.id.size());
  std::vector<const FolderTree*> ordered;
  ordered.reserve(folder.folders.size());
  for (const FolderTree& sub : folder.folders) ordered.push_back(&sub);
  // "b" comes before "aa", unlike in plain byte order.
  std::ranges::sort(ordered, [](const FolderTree* a, const FolderTree* b) {
    if (a->name.size() != b->name.size()) return a->name.size() < b->name.size();
    return a->name < b->name;
  });
  for (const FolderTree* sub : ordered) put_folder(out, *sub);
}

}  // namespace

std::string tree_extension(const FolderTree& root) {
  std::string body;
  put_folder(body, root);
  return body;
}

std::string index_bytes(const std::filesystem::path& game_folder, std::span<const CodeFile> files,
                        const Journal::Files& journal, const FolderTree* trees) {
  std::string out = "DIRC";
  put32(out, 2);
  put32(out, files.size());
  for (const CodeFile& file : files) {
    put_entry(out, file, trusted_status(game_folder, file, journal));
  }
  if (trees) {
    const std::string body = tree_extension(*trees);
    out += "TREE";
    put32(out, body.size());
    out += body;
  }
  // The sum covers everything before it, so whatever is added to the index must be appended above
  // this line.
  const sha1::Digest sum =
      sha1::digest(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
  return out;
}

TarnelResult<bool> write_index(const Layout& layout, const std::string& bytes) {
  const std::filesystem::path index = layout.folder() / "index";
  // Equal bytes need no lock and leave the file untouched.
  if (auto present = platform::read_file(index); present && *present == bytes) return true;
  auto pause = kFirstLockPause;
  // `waited` grows by the pause just slept, before that is doubled: 2, 6, 14, 30, 62, 126, then by
  // 100 each time. The last try comes at 1026 ms, the first sum to reach kLockWait.
  for (auto waited = std::chrono::milliseconds(0);; waited += pause, pause = std::min(pause * 2, kLongestLockPause)) {
    auto written = platform::write_through_lock(index, layout.folder() / "index.lock", bytes);
    if (written) return true;
    // Only an existing lock is worth waiting for; any other error is given back at once.
    if (written.error() != std::errc::file_exists) return std::unexpected(TarnelError::from(written.error()));
    if (waited >= kLockWait) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace tarnel::git_bridge
