/*
 * Lists a build's folder into one flat list, then picks the file to start out of that list. The
 * walk reads each entry's status without following links: a folder is walked in turn under a
 * longer prefix, a link is judged by the text it points to, and a file gets its mode from its
 * execute bit and first bytes. The first refusal or failed listing ends the whole walk, leaving in
 * the list what was added before it. The launch search compares full paths, so it needs the list
 * of a finished walk that began with an empty prefix.
 */
#include "verbs/ossel/release/walk_output.h"

#include <fcntl.h>

#include <algorithm>
#include <array>

#include "cas/types.h"
#include "macos/macos.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "release/build_files.h"
#include "text/text.h"
#include "verbs/ossel/release/refusal.h"
#include "workspace/error.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::ossel::release {
namespace {

// Enough for the longest marks compared below, ELF's and Mach-O's, which are four bytes each.
constexpr std::size_t kProgramMarkBytes = 4;

TarnelError entry_refusal(const project::ReleaseTarget& target, std::string_view path, std::string_view what) {
  return not_released_error("in the " + target.name + " build, " + workspace::quote_with_escapes(path) + " " +
                            std::string(what));
}

bool begins_like_a_program(std::string_view head) {
  // A file of two or three bytes can still match "#!" or "MZ"; the four-byte marks need a longer
  // head.
  if (head.size() < 2) return false;
  if (head.starts_with("\x7f" "ELF") || head.starts_with("#!") || head.starts_with("MZ")) return true;
  if (head.size() < kProgramMarkBytes) return false;
  // Plain char may be signed, and then a byte such as 0xFE would compare as -2 and match none of
  // the marks.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  const bool ce_or_cf3 = byte(3) == 0xCE || byte(3) == 0xCF;
  const bool ce_or_cf0 = byte(0) == 0xCE || byte(0) == 0xCF;
  // Mach-O's mark in big-endian order, ending in CE for 32-bit and CF for 64-bit. The next test is
  // the same mark byte-swapped, so a 64-bit little-endian program begins CF FA ED FE. The last one
  // is the universal file that holds several architectures.
  if (byte(0) == 0xFE && byte(1) == 0xED && byte(2) == 0xFA && ce_or_cf3) return true;
  if (ce_or_cf0 && byte(1) == 0xFA && byte(2) == 0xED && byte(3) == 0xFE) return true;
  return byte(0) == 0xCA && byte(1) == 0xFE && byte(2) == 0xBA && (byte(3) == 0xBE || byte(3) == 0xBF);
}

// Only a file with an execute bit is opened, and only for its first bytes.
std::uint16_t file_mode(const std::filesystem::path& disk, const platform::FileStatus& status) {
  if (!status.any_execute_bit()) return cas::kModePlain;
  const platform::UniqueFd fd(platform::open_retrying(disk, O_RDONLY));
  // A file that cannot be opened or read here does not end the walk: it is listed as plain.
  if (!fd.valid()) return cas::kModePlain;
  platform::Bytes head;
  if (platform::read_up_to(fd.get(), kProgramMarkBytes, head)) return cas::kModePlain;
  return begins_like_a_program(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()))
             ? cas::kModeExecutable
             : cas::kModePlain;
}

// The link is read, not followed, so what it points to need not exist. Its target is judged as
// text together with the link's own path, and the entry's status is left at its default.
TarnelResult<Found> found_link(const project::ReleaseTarget& target, const std::filesystem::path& disk,
                               const std::string& path) {
  std::error_code failed;
  const std::filesystem::path pointed = std::filesystem::read_symlink(disk, failed);
  if (failed) return std::unexpected(TarnelError::from(failed));
  const std::string& bytes = pointed.native();
  if (!text::is_utf8(bytes)) return std::unexpected(entry_refusal(target, path, "points somewhere that is not text"));
  if (auto problem = tarnel::release::link_problem(path, bytes)) {
    return std::unexpected(entry_refusal(
        target, path, "is a link to " + workspace::quote_with_escapes(bytes) + ", which " + std::string(*problem)));
  }
  return Found{path, disk, cas::kModeSymlink, bytes, {}};
}

// Searches the text instead of parsing it: the first string after the key is taken exactly as
// written, so a key followed by <string>Game</string> gives "Game". A missing key or tag gives an
// empty name, which makes the caller try its next choice.
std::string program_name_in(const std::string& plist) {
  const std::size_t key = plist.find("<key>CFBundleExecutable</key>");
  if (key == std::string::npos) return {};
  const std::size_t open = plist.find("<string>", key);
  if (open == std::string::npos) return {};
  const std::size_t start = open + std::string_view("<string>").size();
  const std::size_t close = plist.find("</string>", start);
  if (close == std::string::npos) return {};
  return plist.substr(start, close - start);
}

// Links are left out, so a link is never the file to start. The pointer goes into the list and
// holds only until the list changes.
const Found* file_at(const FoundList& found, std::string_view path) {
  const auto at = std::ranges::find_if(found, [&](const Found& one) {
    return one.path == path && one.mode != cas::kModeSymlink;
  });
  return at == found.end() ? nullptr : &*at;
}

}  // namespace

TarnelResult<void> walk_output(const project::ReleaseTarget& target, const std::filesystem::path& folder,
                               std::string_view prefix, FoundList& found) {
  platform::FolderListing listing = TARNEL_TRY(platform::FolderListing::open(folder));
  // The listing is read to its end, marked by an empty name, before any entry is looked at or any
  // subfolder walked.
  std::vector<std::string> names;
  for (;;) {
    const std::string_view name = TARNEL_TRY(listing.next());
    if (name.empty()) break;
    names.emplace_back(name);
  }
  for (const std::string& name : names) {
    const std::string path = std::string(prefix) + name;
    // The path is made printable for the message, since the name itself is not valid UTF-8.
    if (!text::is_utf8(name)) return std::unexpected(entry_refusal(target, text::utf8_lossy(path), "is not text"));
    if (macos::is_metadata(name)) continue;
    if (workspace::is_reserved(name)) return std::unexpected(entry_refusal(target, path, "is kept out of every game"));
    const std::filesystem::path disk = folder / name;
    // A link to a folder shows up here as a link, so the walk never enters it and cannot go round
    // in a loop.
    const platform::FileStatus status = TARNEL_TRY(platform::status_no_follow(disk));
    if (status.kind == platform::EntryKind::Folder) {
      // Inside "data/" the file "a.png" becomes "data/a.png". A folder gets no entry of its own,
      // so an empty one leaves no trace.
      TARNEL_TRY(walk_output(target, disk, path + "/", found));
      continue;
    }
    Found entry;
    if (status.kind == platform::EntryKind::Link) {
      entry = TARNEL_TRY(found_link(target, disk, path));
    } else if (status.kind == platform::EntryKind::File) {
      entry = Found{path, disk, file_mode(disk, status), {}, status};
    } else {
      return std::unexpected(entry_refusal(target, path, "is neither a file nor a link"));
    }
    // The list is shared by the whole recursion, so this counts files and links across all
    // folders. Exactly kMaxBuildFiles entries pass, and the next one is refused.
    if (found.size() >= kMaxBuildFiles) {
      return std::unexpected(not_released_error("the " + target.name + " build has more than " +
                                                std::to_string(kMaxBuildFiles) + " files"));
    }
    found.push_back(std::move(entry));
  }
  return {};
}

std::optional<std::string> launch_path(const project::ReleaseTarget& target, const std::filesystem::path& output,
                                       const FoundList& found) {
  if (file_at(found, target.launch)) return target.launch;
  // A bundle without a readable Info.plist counts as an empty one, leaving the choice to the
  // bundle's name or its only program.
  const std::string plist =
      platform::read_file(output / target.launch / "Contents" / "Info.plist").value_or(std::string());
  const std::string inside = target.launch + "/Contents/MacOS/";
  std::vector<std::string> candidates;
  for (const Found& one : found) {
    if (!one.path.starts_with(inside)) continue;
    std::string rest = one.path.substr(inside.size());
    // Only direct children count: with the launch "Game.app", "Game.app/Contents/MacOS/Game" gives
    // "Game", while "Game.app/Contents/MacOS/lib/x" is dropped.
    if (rest.find('/') == std::string::npos) candidates.push_back(std::move(rest));
  }
  const auto among = [&](const std::string& name) {
    return !name.empty() && std::ranges::find(candidates, name) != candidates.end();
  };
  // A launch of "mac/Game.app" gives the bundle name "Game".
  std::string bundle(text::basename(target.launch));
  if (bundle.ends_with(".app")) bundle.resize(bundle.size() - 4);
  std::string program;
  if (const std::string named = program_name_in(plist); among(named)) {
    program = named;
  } else if (among(bundle)) {
    program = bundle;
  } else if (candidates.size() == 1) {
    program = candidates.front();
  } else {
    return std::nullopt;
  }
  // The candidates may include links, so the chosen one is looked up again as a file.
  if (!file_at(found, inside + program)) return std::nullopt;
  return inside + program;
}

}  // namespace tarnel::verbs::ossel::release
