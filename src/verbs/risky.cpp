/*
 * Decides which new files stop a save, and separately walks a folder for files whose names suggest
 * secrets; both rest on the same name test. The save check narrows a list in stages: status
 * entries become candidates with sizes, each gets a reason or drops out, and what is left is
 * compared with what git already holds. That order keeps the costly questions, such as hashing a
 * file's content, for the few files that have a reason against them. Status order is kept
 * throughout, so the refusal names files in the order git listed them.
 */
#include "verbs/risky.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include <sys/stat.h>

#include "macos/macos.h"
#include "platform/file_status.h"
#include "platform/spread.h"
#include "platform/try.h"
#include "workspace/path_rules.h"
#include "text/text.h"
#include "verbs/wording.h"
#include "verbs/large/attributes.h"

namespace tarnel::verbs {
namespace {

// Compared with a name already lowered, so entries here must be lower case; the same goes for the
// two lists of endings.
constexpr std::array<std::string_view, 6> kSecretNames = {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519",
                                                          "credentials.json", ".npmrc"};
constexpr std::array<std::string_view, 4> kSecretEndings = {".pem", ".p12", ".pfx", ".key"};
constexpr std::array<std::string_view, 3> kHarmlessEndings = {".example", ".sample", ".template"};
constexpr std::uint64_t kMiB = 1'048'576;

struct Candidate {
  std::string path;
  std::optional<std::uint64_t> size;  // none when the file cannot be looked at
  // Empty means nothing speaks against the file, and refuse_risky_files drops it on that ground.
  std::string reason;
};

bool holds_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos || text.find("\u2028") != std::string_view::npos ||
         text.find("\u2029") != std::string_view::npos;
}

// stat follows links, so a link counts with the size of its target, and a link to nothing has no
// size.
std::optional<std::uint64_t> size_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Untracked files, and files staged as new (HEAD does not hold them), in
// status order.
std::vector<Candidate> new_files(const context::Context& context, const std::vector<git::StatusEntry>& entries) {
  std::vector<Candidate> candidates;
  for (const git::StatusEntry& entry : entries) {
    if (!entry.untracked && !entry.code.starts_with('A')) continue;
    candidates.push_back({entry.path, std::nullopt, {}});
  }
  // A first save may add thousands of files, each looked at on its own.
  platform::spread(candidates.size(), [&](std::size_t i) {
    // Each call writes only the element of its own index, and the vector does not grow meanwhile,
    // so the calls share nothing they change.
    candidates[i].size = size_of(context.folder / candidates[i].path);
  });
  return candidates;
}

// The paths that count as large files: those over kVeryLarge that large_among picks out, and
// everything in the plan whatever its size. Smaller files need no question, since reason_for lets
// them through on size either way.
TarnelResult<std::set<std::string>> large_set(context::Context& context, const std::vector<Candidate>& candidates,
                                              const std::vector<large::Adding>& plan) {
  std::vector<std::string> big;
  for (const Candidate& candidate : candidates) {
    if (candidate.size && *candidate.size > kVeryLarge) big.push_back(candidate.path);
  }
  std::set<std::string> large = TARNEL_TRY(large::large_among(context.git, big));
  for (const large::Adding& one : plan) large.insert(one.path);
  return large;
}

// The name is judged before the size, so a secret-looking file is refused even when its size could
// not be read. Without a size, no other reason can be given.
std::string reason_for(const Candidate& candidate, const std::set<std::string>& large) {
  if (looks_like_secrets(text::basename(candidate.path))) return secrets_line(candidate.path);
  if (!candidate.size) return {};
  std::uint64_t size = *candidate.size;
  if (large.contains(candidate.path)) {
    // The limit itself still passes: 2147483648 bytes is allowed, one byte more is not.
    if (size <= kHostFileLimit) return {};
    return candidate.path + ": too large for GitHub (" + text::file_size(size) +
           ", and it keeps at most 2 GB for one file)";
  }
  if (size <= kVeryLarge) return {};
  // Adding half a MiB rounds to the nearest whole one: 53000000 bytes is about 50.5 MiB and shows
  // as 51 MB.
  return candidate.path + ": very large (" + std::to_string((size + kMiB / 2) / kMiB) + " MB)";
}

// Blob ids that `revision` holds at the paths; paths it lacks give nothing.
TarnelResult<std::set<std::string>> blobs_at(const git::Git& git, std::string_view revision,
                                             const std::vector<std::string>& paths) {
  std::string input;
  for (const std::string& path : paths) {
    // cat-file reads one object name per line, so a path with a newline would be taken as two; it
    // is left out and counts as not held.
    if (path.find('\n') == std::string::npos) input += std::string(revision) + ":" + path + "\n";
  }
  std::set<std::string> blobs;
  if (input.empty()) return blobs;
  git::RunOptions options;
  options.input = std::move(input);
  std::string answer = TARNEL_TRY(git.out_with({"cat-file", "--batch-check=%(objecttype) %(objectname)"}, options));
  for (std::string_view line : text::split(answer, '\n')) {
    // A path the revision lacks is answered with a line ending in "missing", and a folder with one
    // starting "tree", so neither gets in.
    if (line.starts_with("blob ")) blobs.emplace(line.substr(5));
  }
  return blobs;
}

// The blob id git would store for the file as it stands (filters applied).
TarnelResult<std::optional<std::string>> blob_of(const git::Git& git, const std::string& path) {
  return git.try_some({"hash-object", "--", path});
}

// Whether the new file is already part of the project under another form:
// a committed file moved here (its content equals that of a file HEAD held
// at a path now deleted), or a file the merge in progress brings in from a
// teammate who committed it.
class KnownFiles {
 public:
  // Gathers once what all candidates share, so that holds asks only about the single file.
  static TarnelResult<KnownFiles> of(const context::Context& context, const std::vector<git::StatusEntry>& entries) {
    KnownFiles known;
    std::vector<std::string> deleted;
    for (const git::StatusEntry& entry : entries) {
      // A D anywhere in the code counts, whether the deletion is staged or only in the folder.
      if (entry.code.find('D') != std::string::npos) deleted.push_back(entry.path);
    }
    // Before the first commit there is no HEAD to ask about, and nothing can have been moved from
    // it.
    if (!deleted.empty() && TARNEL_TRY(context.git.exists("HEAD"))) {
      known.moved_from_ = TARNEL_TRY(blobs_at(context.git, "HEAD", deleted));
    }
    known.merging_ = TARNEL_TRY(context.git.exists("MERGE_HEAD"));
    return known;
  }

  // The merge test goes by path, the move test by content: a file moved and also edited has
  // another blob id and no longer matches.
  TarnelResult<bool> holds(const context::Context& context, const Candidate& candidate) const {
    if (merging_ && !TARNEL_TRY(blobs_at(context.git, "MERGE_HEAD", {candidate.path})).empty()) return true;
    // With nothing deleted there is nothing to match, which spares hashing a file that may be very
    // large.
    if (moved_from_.empty() || !candidate.size) return false;
    std::optional<std::string> blob = TARNEL_TRY(blob_of(context.git, candidate.path));
    return blob && moved_from_.contains(*blob);
  }

 private:
  std::set<std::string> moved_from_;
  bool merging_ = false;
};

// All or nothing: with only a.key accepted and both a.key and b.pem refused, the answer is no and
// the refusal names both again. Paths must match exactly; accepted paths that are not refused do
// no harm.
bool all_accepted(const RiskyMode& mode, const std::vector<Candidate>& refused) {
  if (mode.kind != RiskyMode::Kind::Accepted || mode.accepted.empty()) return false;
  return std::all_of(refused.begin(), refused.end(), [&](const Candidate& candidate) {
    return std::find(mode.accepted.begin(), mode.accepted.end(), candidate.path) != mode.accepted.end();
  });
}

}  // namespace

std::string secrets_line(std::string_view path) {
  return std::string(path) + ": looks like it holds passwords or keys";
}

TarnelError risky_files_error(const context::Context& context, const std::vector<RefusedFile>& refused) {
  std::string message = "Not saved yet: " + text::plural(refused.size(), "new file") + " should probably not be shared.";
  std::vector<std::string> paths;
  for (const RefusedFile& file : refused) {
    message += "\n    " + file.line;
    // Kept apart from the message in the same form all_accepted compares.
    paths.push_back(file.path);
  }
  return TarnelError(std::move(message))
      .hint("If they should stay private, add their names to the .gitignore file and save again.")
      .hint("If they really belong in the project: " + context.cmd("save", "--force", "force: true"))
      .kind(ErrorKind::PrivateFiles)
      .data(error_data::RiskyFiles{std::move(paths)});
}

bool looks_like_secrets(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  // Harmless endings come first so that they win: "server.key.example" and ".env.example" both
  // pass.
  for (std::string_view ending : kHarmlessEndings) {
    if (lower.ends_with(ending)) return false;
  }
  if (lower == ".env") return true;
  // ".env." alone has five characters and does not match; ".env.local" does.
  if (lower.starts_with(".env.") && lower.size() > 5 && !holds_line_break(std::string_view(lower).substr(5))) return true;
  for (std::string_view ending : kSecretEndings) {
    if (lower.ends_with(ending)) return true;
  }
  return std::find(kSecretNames.begin(), kSecretNames.end(), lower) != kSecretNames.end();
}

TarnelResult<void> refuse_risky_files(context::Context& context, const std::vector<git::StatusEntry>& entries,
                                      const std::vector<large::Adding>& plan, const RiskyMode& mode) {
  // Force returns before any file is looked at.
  if (mode.kind == RiskyMode::Kind::Force) return {};
  std::vector<Candidate> candidates = new_files(context, entries);
  if (candidates.empty()) return {};
  std::set<std::string> large = TARNEL_TRY(large_set(context, candidates, plan));
  for (Candidate& candidate : candidates) candidate.reason = reason_for(candidate, large);
  std::erase_if(candidates, [](const Candidate& candidate) { return candidate.reason.empty(); });
  if (candidates.empty()) return {};
  KnownFiles known = TARNEL_TRY(KnownFiles::of(context, entries));
  std::vector<Candidate> refused;
  for (Candidate& candidate : candidates) {
    if (!TARNEL_TRY(known.holds(context, candidate))) refused.push_back(std::move(candidate));
  }
  // Accepted paths are weighed only here, against the files that would really be refused.
  if (refused.empty() || all_accepted(mode, refused)) return {};
  std::vector<RefusedFile> files;
  for (Candidate& candidate : refused) files.push_back({std::move(candidate.path), std::move(candidate.reason)});
  return std::unexpected(risky_files_error(context, files));
}

namespace {

// Tests each part of the path, not just the last: for "a/b/c" it looks at "a", "b" and "c" in
// turn.
bool passed_over_by_name(std::string_view relative) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    // At the last part slash is npos and the length comes out huge; substr cuts it to what is
    // left.
    const std::string_view part = relative.substr(start, slash - start);
    if (workspace::is_reserved(part) || macos::is_metadata(part)) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

TarnelResult<void> find_secret_files(const std::filesystem::path& folder, std::string_view relative,
                                     const ignore::Ignored& rules,
                                     std::span<const std::string> passed_over,
                                     std::vector<std::string>& findings) {
  const std::filesystem::path here = relative.empty() ? folder : folder / relative;
  std::error_code failed;
  std::filesystem::directory_iterator entries(here, failed);
  // When opening or advancing fails, the iterator becomes the end and the loop stops; the check
  // after the loop tells that apart from a folder read to its end.
  for (; !failed && entries != std::filesystem::directory_iterator(); entries.increment(failed)) {
    const std::string name = text::utf8_lossy(entries->path().filename().native());
    const std::string path = relative.empty() ? name : std::string(relative) + "/" + name;
    auto status = platform::status_no_follow(entries->path());
    if (!status) continue;
    // The status does not follow links, so a link is neither folder nor file here, and the walk
    // cannot be led in circles by one.
    const bool is_folder = status->kind == platform::EntryKind::Folder;
    // Comes before the descent, so a folder left out takes everything below it along.
    if (passed_over_by_name(path) || rules.has(path, is_folder)) continue;
    if (is_folder) {
      // A failure deeper down ends the whole walk; paths found until then stay in `findings`.
      TARNEL_TRY(find_secret_files(folder, path, rules, passed_over, findings));
    } else if (status->kind == platform::EntryKind::File && looks_like_secrets(name) &&
               std::ranges::find(passed_over, path) == passed_over.end()) {
      findings.push_back(path);
    }
  }
  if (failed) return std::unexpected(TarnelError::from(failed));
  return {};
}

}  // namespace tarnel::verbs
