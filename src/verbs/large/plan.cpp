/*
 * Finds changed files that are big and cannot be combined line by line, adds rules for them to
 * .gitattributes, and moves files that git holds whole over to Git LFS. plan changes no file and
 * returns an entry for each file it can write a pattern for; write_attributes turns the entries
 * into lines and then switches on the handle's flag for large files. move_over does nothing while
 * that flag is off, so when a project gets its first large file it has to come after
 * write_attributes. The two say functions put the lists from plan and move_over into words.
 */
#include "verbs/large/plan.h"

#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include "git/large_files.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "platform/spread.h"
#include "text/text.h"
#include "tree/uncombinable.h"
#include "verbs/wording.h"
#include "verbs/clash_kind.h"
#include "verbs/large/attributes.h"
#include "verbs/large/place.h"
#include "verbs/large/pointer.h"

namespace tarnel::verbs::large {
namespace {

constexpr std::string_view kAttributesFile = ".gitattributes";
constexpr std::string_view kHeader =
    "# Which files are kept as large files, with Git LFS. Tarnel adds a line when a save meets a new one.\n";
// git's union merge keeps the lines of both sides, so two people who each add a large file do not
// clash over this file.
constexpr std::string_view kOwnMergeLine = "/.gitattributes merge=union";
// The leading space parts the attributes from the pattern. "-text" stops git from converting line
// endings, which would damage binary content.
constexpr std::string_view kLargeAttributes = " filter=lfs diff=lfs merge=lfs -text";
// Paths go to `git add` as arguments, so batches keep the command line short: 250 paths take three
// runs, of 100, 100 and 50.
constexpr std::size_t kRenormalizeBatch = 100;
constexpr std::size_t kNamed = 6;

struct Candidate {
  std::string path;
  std::uint64_t size = 0;
};

// The game folder held open while thousands of its files are looked at,
// so that each look walks only the path inside it; the whole path is used
// when the folder cannot be opened.
class OpenFolder {
 public:
  // Keeps a reference to the folder's path, so the path must outlive this object.
  explicit OpenFolder(const std::filesystem::path& folder)
      : folder_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // lstat of `path` inside the folder.
  bool look(const std::string& path, struct stat& info) const {
    // fstatat refuses an empty path without a further flag, so that case takes the whole path too.
    if (fd_ < 0 || path.empty()) return ::lstat((folder_ / path).c_str(), &info) == 0;
    return ::fstatat(fd_, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  const std::filesystem::path& folder_;
  int fd_;
};

// A regular file over the floor that cannot be combined line by line.
std::optional<Candidate> candidate_at(const context::Context& context, const OpenFolder& folder,
                                      const std::string& path) {
  struct stat info {};
  // The look does not follow links, so a symbolic link fails the regular-file test, and a deleted
  // file fails the look itself.
  if (!folder.look(path, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  auto size = static_cast<std::uint64_t>(info.st_size);
  // A file of exactly the floor's size is not a candidate. The cheap size test comes before the
  // one on content, which is reached only when the name's kind does not settle the matter.
  if (size <= kLargeFileFloor) return std::nullopt;
  std::filesystem::path file = context.folder / path;
  if (!tree::is_uncombinable_kind(path) && !has_binary_content(file)) return std::nullopt;
  return Candidate{path, size};
}

// The candidates whose "filter" git leaves unspecified: a file under Git LFS
// already, or under another filter, is not planned again.
TarnelResult<std::vector<Candidate>> without_filter(const context::Context& context, std::vector<Candidate> candidates) {
  std::vector<std::string> paths;
  for (const Candidate& candidate : candidates) paths.push_back(candidate.path);
  auto filters = TARNEL_TRY(attribute(context.git, "filter", paths));
  // Any reported value but "unspecified" drops the file, "unset" included, so a "-filter" rule
  // written by hand keeps a file out. A path git did not report stays in.
  std::erase_if(candidates, [&](const Candidate& candidate) {
    auto found = filters.find(candidate.path);
    return found != filters.end() && found->second != "unspecified";
  });
  return candidates;
}

// plan returns this before anything is written, which is why the hint can say that the files are
// unchanged.
TarnelError lfs_missing_for(const std::vector<Candidate>& candidates) {
  std::vector<std::string> paths;
  for (const Candidate& candidate : candidates) paths.push_back(candidate.path);
  bool one = paths.size() == 1;
  return git::git_lfs_missing_error("Not saved yet: " + text::file_list(paths, kNamed) + (one ? " is" : " are") +
                                    " large, and large files are kept with Git LFS, which is not installed on "
                                    "this computer.")
      .hint(one ? "It is still in your folder, unchanged." : "They are still in your folder, unchanged.");
}

// An extension with at least one character after the dot, each an ASCII
// letter, digit, "-" or "_": safe to write as a pattern.
bool usable_extension(std::string_view ext) {
  // `ext` comes with its dot: ".psd" passes, "." is too short, and ".a b" fails because a space
  // would end the pattern in .gitattributes.
  if (ext.size() < 2) return false;
  for (char c : ext.substr(1)) {
    bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

// Whether every tracked file of the extension (any letter case) is among
// the candidates, so that a pattern by extension changes no other file.
TarnelResult<bool> extension_all_planned(const context::Context& context, std::string_view ext,
                                         const std::set<std::string>& planned) {
  // git can match attribute patterns without regard to case, so ".PNG" files count against ".png".
  // An extension with no tracked file passes. A tracked file that was dropped for having a filter
  // is not in `planned`, so it makes the answer false.
  std::vector<std::string> tracked =
      TARNEL_TRY(context.git.zlist({"ls-files", "-z", "--", ":(glob,icase)**/*" + std::string(ext)}));
  for (const std::string& path : tracked) {
    if (!planned.contains(path)) return false;
  }
  return true;
}

// Rules in .gitattributes are one to a line, and path_pattern has no spelling for a line break.
bool holds_line_break(std::string_view path) { return path.find_first_of("\r\n") != std::string_view::npos; }

// Whether the text has a merge rule for the attributes file itself.
bool has_own_merge_rule(std::string_view text) {
  for (std::string_view line : text::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> words;
    for (std::string_view word : text::split(line, ' ')) {
      for (std::string_view part : text::split(word, '\t')) {
        if (!part.empty()) words.push_back(part);
      }
    }
    if (words.empty() || words.front().starts_with('#')) continue;
    // Both spellings reach the file at the root. Any "merge=" value counts, not just union, so a
    // project's own choice is left alone; ".gitattributes text" has none, and the search goes on.
    if (words.front() != ".gitattributes" && words.front() != "/.gitattributes") continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with("merge=")) return true;
    }
  }
  return false;
}

// Returns the addition alone, to go at the end, where git lets later lines override earlier ones.
// For "*.txt text" without a final newline and two entries of pattern "*.psd", it is a newline,
// the merge line and one "*.psd" line.
std::string added_text(std::string_view existing, const std::vector<Adding>& adding) {
  std::string added;
  if (existing.empty()) {
    added = kHeader;
  } else if (!existing.ends_with('\n')) {
    added = "\n";
  }
  if (!has_own_merge_rule(text::utf8_lossy(existing))) added += std::string(kOwnMergeLine) + "\n";
  std::set<std::string> written;
  for (const Adding& one : adding) {
    // Several files can share one extension pattern, which is written once.
    if (written.insert(one.pattern).second) added += one.pattern + std::string(kLargeAttributes) + "\n";
  }
  return added;
}

// Replaces a file of the game folder through a unique temporary file in the
// git folder. Where the git folder lies on another file system, the
// temporary file goes beside the target, hidden, as a last resort.
TarnelResult<void> replace_via_git_folder(context::Context& context, const std::filesystem::path& target,
                                          std::string_view bytes) {
  std::filesystem::path inside = TARNEL_TRY(context.git.git_path("gitattributes"));
  // The namer ignores the path it is handed and builds the name from the one in the git folder, so
  // the temporary file stays out of the game folder.
  auto namer = [&](const std::filesystem::path&) { return platform::hidden_random_temp_name(inside); };
  auto written = platform::write_replacing(target, bytes, namer, {.sync = false});
  // A rename cannot cross file systems; this error is how that shows, and the second try names the
  // temporary file from the target itself.
  if (!written && written.error() == std::errc::cross_device_link) {
    written = platform::write_replacing(target, bytes, platform::hidden_random_temp_name, {.sync = false});
  }
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  return {};
}

// Lists files marked for Git LFS whose staged content lacks the pointer's version line, meaning
// that git holds the content itself. -L names the files without a match, and --cached searches the
// index instead of the folder.
TarnelResult<std::vector<std::string>> staged_whole(context::Context& context) {
  git::Args args = {"grep", "--cached", "-z", "-L", "-F", "-e", std::string(kPointerVersionLine), "--",
                    ":(attr:filter=lfs)"};
  process::Captured raw = TARNEL_TRY(context.git.raw(args));
  // Exit codes 0 and 1 are both answers from grep, with the list possibly empty; a timeout, no
  // exit code or any other code is a failure.
  if (raw.timed_out || !raw.exit_code || (*raw.exit_code != 0 && *raw.exit_code != 1)) {
    git::Output output;
    output.stderr_text = text::utf8_lossy(raw.stderr_bytes);
    output.stdout_text = text::utf8_lossy(raw.stdout_bytes);
    return std::unexpected(
        TarnelError("Could not tell which large files are in git whole.").details(output.complaint()));
  }
  return git::split_nul(raw.stdout_bytes);
}

}  // namespace

// The leading slash ties the pattern to the project's root; without it a bare name would match in
// every folder. It also keeps a first "#" or quote from being read as a comment or a quoted
// pattern. "art/My [old].psd" becomes "/art/My[[:space:]]\[old].psd".
std::string path_pattern(std::string_view path) {
  std::string pattern = "/";
  for (char c : path) {
    // A blank ends the pattern in an attributes line and a backslash does not prevent that, so a
    // character class stands in for it.
    if (c == ' ' || c == '\t') {
      pattern += "[[:space:]]";
      continue;
    }
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

TarnelResult<std::vector<Adding>> plan(context::Context& context, const std::vector<git::StatusEntry>& entries) {
  // One stat a changed file, on several threads when there are many.
  std::vector<std::optional<Candidate>> found(entries.size());
  OpenFolder folder(context.folder);
  // Each index writes its own slot of `found`, so the threads need no lock and the candidates keep
  // the order of `entries`.
  platform::spread(entries.size(), [&](std::size_t i) { found[i] = candidate_at(context, folder, entries[i].path); });
  std::vector<Candidate> candidates;
  for (std::optional<Candidate>& candidate : found) {
    if (candidate) candidates.push_back(std::move(*candidate));
  }
  if (candidates.empty()) return std::vector<Adding>{};
  candidates = TARNEL_TRY(without_filter(context, std::move(candidates)));
  if (candidates.empty()) return std::vector<Adding>{};
  // Asked only once a new large file is known, so other saves go through without Git LFS.
  if (!TARNEL_TRY(git::lfs_installed(context.git))) return std::unexpected(lfs_missing_for(candidates));

  std::set<std::string> planned;
  for (const Candidate& candidate : candidates) planned.insert(candidate.path);
  // Keyed by lower case because the check ignores case: "hero.png" and "boss.PNG" cost one git
  // run, yet each keeps its own spelling in its pattern. If a small "icon.png" is tracked, both
  // files get patterns by path instead.
  std::map<std::string, bool> by_extension;  // lower-cased extension: may it be a pattern
  std::vector<Adding> adding;
  for (const Candidate& candidate : candidates) {
    std::string ext(text::extname(text::basename(candidate.path)));
    if (usable_extension(ext)) {
      std::string key = text::ascii_lower(ext);
      if (!by_extension.contains(key)) by_extension[key] = TARNEL_TRY(extension_all_planned(context, ext, planned));
      if (by_extension[key]) {
        adding.push_back({candidate.path, "*" + ext, ext, candidate.size});
        continue;
      }
    }
    // Reached when no extension pattern fits; such a file gets no entry and is not kept as a large
    // file.
    if (holds_line_break(candidate.path)) continue;
    adding.push_back({candidate.path, path_pattern(candidate.path), std::nullopt, candidate.size});
  }
  return adding;
}

TarnelResult<void> write_attributes(context::Context& context, const std::vector<Adding>& adding) {
  if (adding.empty()) return {};
  std::filesystem::path target = context.folder / kAttributesFile;
  auto existing = platform::read_file(target);
  // A missing file counts as empty. Any other read error stops here, or the replacement would hold
  // the new lines alone and lose the old rules.
  if (!existing && existing.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(TarnelError::from(existing.error()));
  }
  std::string bytes = existing ? *existing : std::string();
  bytes += added_text(bytes, adding);
  TARNEL_TRY(replace_via_git_folder(context, target, bytes));
  // Set after the file is in place, so a failed write leaves the flag as it was.
  context.git.set_skip_large_files(true);
  return {};
}

TarnelResult<std::vector<std::string>> move_over(context::Context& context) {
  if (!context.git.skip_large_files()) return std::vector<std::string>{};
  std::vector<std::string> whole = TARNEL_TRY(staged_whole(context));
  if (whole.empty()) return whole;
  for (std::size_t at = 0; at < whole.size(); at += kRenormalizeBatch) {
    // --renormalize runs the filters again even on files git takes for unchanged, which a plain
    // add would skip; that is what turns whole content into pointers.
    git::Args args = {"add", "--renormalize", "--"};
    for (std::size_t i = at; i < std::min(whole.size(), at + kRenormalizeBatch); ++i) args.push_back(whole[i]);
    git::Output output = TARNEL_TRY(context.git.run(args));
    if (!output.ok) return std::unexpected(git::Git::failure(args, output));
  }
  // Keeps the paths whose staged content now differs from the last commit, so the result does not
  // name files that the save will not change.
  std::vector<std::string> staged = TARNEL_TRY(context.git.zlist({"diff", "--cached", "--name-only", "-z"}));
  std::set<std::string> changed(staged.begin(), staged.end());
  std::erase_if(whole, [&](const std::string& path) { return !changed.contains(path); });
  return whole;
}

void say_added(context::Context& context, const std::vector<Adding>& adding, bool new_to_project) {
  if (adding.empty()) return;
  // An extension is announced once, with the first file that brought it in. Files kept by path are
  // gathered and told in a single line.
  std::set<std::string> said_extensions;
  std::vector<const Adding*> by_path;
  for (const Adding& one : adding) {
    if (!one.ext) {
      by_path.push_back(&one);
    } else if (said_extensions.insert(*one.ext).second) {
      context.out("• " + one.path + " is " + text::file_size(one.size) + ", so every " + *one.ext +
                  " file is kept as a large file from now on.");
    }
  }
  if (by_path.size() == 1) {
    context.out("• " + by_path.front()->path + " is " + text::file_size(by_path.front()->size) +
                ", so it is kept as a large file from now on.");
  } else if (by_path.size() > 1) {
    std::vector<std::string> named;
    for (const Adding* one : by_path) named.push_back(one->path + " (" + text::file_size(one->size) + ")");
    context.out("• " + text::plural(by_path.size(), "file") + " are kept as large files from now on: " +
                text::file_list(named, kNamed));
  }
  context.out("  .gitattributes says so, and is saved along with " + std::string(adding.size() == 1 ? "it" : "them") +
              ".");
  if (new_to_project) {
    context.out("  Large files are kept with Git LFS, so from here on everyone who works on this project needs it "
                "installed.");
  }
}

// Worded for the list move_over returns: files that were marked as large before but had their
// content in git itself.
void say_whole(context::Context& context, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  bool one = paths.size() == 1;
  context.out("• " + text::file_list(paths, kNamed) + (one ? " was" : " were") + " in the project whole, though marked as " +
              (one ? "a large file. It is kept as a large file" : "large files. They are kept as large files") +
              " from this save on.");
}

}  // namespace tarnel::verbs::large
