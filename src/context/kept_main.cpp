/*
 * Remembers git's answer to which branch is main, so that a later opening can reuse it without
 * running git. `of` gathers everything the answer depends on into one key and derives the record's
 * file name from the key's first part. `kept` returns the stored answer only if the record holds
 * exactly that key and its digest matches. `keep` takes an answer git has just given, works out
 * from the ref files whether they lead to it, then reads the key again before writing. Doubt at
 * any step gives nothing or writes nothing, and the caller asks git.
 */
#include "context/kept_main.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "context/kept_key.h"
#include "text/text.h"

namespace tarnel::context {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestPackedRefs = std::size_t{4} << 20;
constexpr std::size_t kLongestLooseRef = 4096;
constexpr std::size_t kKeptMains = 8;

using kept::add;

// A loose ref's file as git finds it: its bytes, "dir" for a folder of
// refs, "none" where there is nothing; nothing for anything else.
std::optional<std::string> loose_piece(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so a ref that is a link is neither folder nor regular file and
  // gives nothing. ENOTDIR counts as missing because a file stands where a parent folder would be.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string("none");
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) return std::string("dir");
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  std::optional<std::string> bytes = kept::read_bounded(path, kLongestLooseRef);
  if (!bytes) return std::nullopt;
  // The prefix keeps a file whose bytes are "none" or "dir" apart from those two answers. Callers
  // skip its five characters to reach the bytes.
  return "file " + *bytes;
}

bool is_id_line(std::string_view bytes) {
  // 40 lowercase hex digits and a newline make 41 bytes. A longer id or a symbolic ref fails here,
  // and `found` then reports Other.
  return bytes.size() == 41 && bytes.back() == '\n' &&
         bytes.substr(0, 40).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool packed_has(std::string_view packed, std::string_view name) {
  for (std::string_view line : text::split(packed, '\n')) {
    // A packed line is a 40-digit id, a space at index 40 and the name from index 41, so
    // "refs/heads/main" (15 characters) needs a line of 56. The length is tested first, which
    // keeps `line[40]` in range.
    if (line.size() == 41 + name.size() && line[40] == ' ' && line.substr(41) == name) return true;
  }
  return false;
}

// What the files say of one ref: git finds the loose file first, then
// packed-refs.
enum class Found { Missing, Id, Other };

Found found(const fs::path& common, const std::string& packed, const std::string& name) {
  std::optional<std::string> loose = loose_piece(common / name);
  if (!loose) return Found::Other;
  if (loose->starts_with("file "))
    return is_id_line(std::string_view(*loose).substr(5)) ? Found::Id : Found::Other;
  // A folder at this path is no ref itself, so "dir" falls through to the packed refs just as
  // "none" does.
  return packed_has(packed, name) ? Found::Id : Found::Missing;
}

// The order matters: `keep` takes the first name that has a ref, and it must match the order of
// main_candidates in open.cpp.
std::vector<std::string> usual_names(const std::string& remote, bool has_remote) {
  std::vector<std::string> names;
  if (has_remote)
    names = {"refs/remotes/" + remote + "/main", "refs/remotes/" + remote + "/master"};
  names.insert(names.end(), {"refs/heads/main", "refs/heads/master"});
  return names;
}

// Where the remote's HEAD leads when it is a symbolic ref into the
// remote's refs; nothing otherwise.
std::optional<std::string> head_target(const fs::path& common, const std::string& remote) {
  std::optional<std::string> head = loose_piece(common / "refs" / "remotes" / remote / "HEAD");
  if (!head || !head->starts_with("file ref: refs/remotes/") || !head->ends_with('\n'))
    return std::nullopt;
  // Drops the 10 characters of "file ref: " and the final newline: for "file ref:
  // refs/remotes/origin/main\n", 35 characters long, this takes 24 from index 10.
  std::string target = head->substr(10, head->size() - 11);
  if (target.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  return target;
}

// Every name the short form of `target` ("origin/main") could be taken
// for before the remote's ref itself, in git's order.
std::vector<std::string> taken_for(const std::string& target) {
  // "refs/remotes/origin/main" becomes "origin/main", which could also mean refs/origin/main,
  // refs/tags/origin/main or refs/heads/origin/main.
  const std::string short_name = target.substr(std::string_view("refs/remotes/").size());
  return {short_name, "refs/" + short_name, "refs/tags/" + short_name, "refs/heads/" + short_name};
}

}  // namespace

KeptMain::KeptMain(git::Git git, fs::path git_folder, fs::path common_git_folder,
                   std::string remote, bool has_remote, std::string settings, std::string key,
                   fs::path record)
    : git_(std::move(git)),
      git_folder_(std::move(git_folder)),
      common_(std::move(common_git_folder)),
      remote_(std::move(remote)),
      has_remote_(has_remote),
      settings_(std::move(settings)),
      key_(std::move(key)),
      record_(std::move(record)) {}

std::optional<KeptMain> KeptMain::of(const git::Git& git, const fs::path& git_folder,
                                     const fs::path& common_git_folder, const std::string& remote,
                                     bool has_remote, const std::string& settings) {
  // A name git would refuse as a ref is left for git to refuse.
  if (git_folder.empty() || common_git_folder.empty() || remote.empty() ||
      remote.starts_with('/') || remote.find("..") != std::string::npos ||
      remote.find_first_of("*?[\\") != std::string::npos) {
    // The remote becomes part of file paths: an absolute one would replace the folder it is joined
    // to, and ".." would climb out of the refs.
    return std::nullopt;
  }
  // `key_now` reads the members, so the object is built first with an empty key and record, which
  // are filled in below.
  KeptMain main(git, git_folder, common_git_folder, remote, has_remote, settings, {}, {});
  std::optional<std::string> key = main.key_now();
  if (!key) return std::nullopt;
  main.key_ = std::move(*key);
  // Only the part before the mark names the file, so a moved ref or changed setting leads to the
  // same record, whose stored key then no longer matches.
  main.record_ =
      git_folder / kKeptMainFolder / kept::hex_digest(main.key_.substr(0, main.key_.find('\x01')));
  return main;
}

std::optional<std::string> KeptMain::key_now() const {
  const process::Command command =
      git_.command({"symbolic-ref", "-q", "--short", "refs/remotes/" + remote_ + "/HEAD"});
  std::optional<std::string> program = kept::program_identity(command.program);
  std::optional<std::vector<std::string>> environment = kept::environment_pieces();
  struct stat info {};
  // The lstat must stay the last call before errno is read. Only a plain "does not exist" for the
  // ref table lets the key go on.
  if (!program || !environment || ::lstat((common_ / "reftable").c_str(), &info) == 0 ||
      errno != ENOENT) {
    return std::nullopt;
  }
  std::string key = "tarnel-main 1\n";
  add(key, *program);
  kept::add_command(key, command);
  for (const std::string& piece : *environment) add(key, piece);
  add(key, remote_);
  add(key, has_remote_ ? "remote" : "no remote");
  // The record is named by what comes before this mark.
  key += '\x01';
  add(key, settings_);
  std::optional<std::string> packed = loose_piece(common_ / "packed-refs");
  if (!packed || *packed == "dir") return std::nullopt;
  if (packed->starts_with("file ") && packed->size() > kLargestPackedRefs) return std::nullopt;
  // Its digest stands for a file that may be large.
  add(key, packed->starts_with("file ") ? "file " + kept::hex_digest(*packed) : *packed);
  std::vector<fs::path> files;
  for (const std::string& name : usual_names(remote_, has_remote_)) files.push_back(common_ / name);
  if (has_remote_) {
    files.push_back(common_ / "refs" / "remotes" / remote_ / "HEAD");
    if (std::optional<std::string> target = head_target(common_, remote_)) {
      files.push_back(common_ / *target);
      for (const std::string& name : taken_for(*target)) {
        files.push_back(common_ / name);
        // A worktree has its own git folder beside the common one, and a short name may be found
        // in either. Where both are the same folder the entries merely repeat.
        files.push_back(git_folder_ / name);
      }
    }
  }
  for (const fs::path& file : files) {
    std::optional<std::string> piece = loose_piece(file);
    if (!piece) return std::nullopt;
    // The path goes in with the contents, so the same bytes under another name give another key.
    add(key, file.string());
    add(key, *piece);
  }
  // Replacement refs could make a name's commit another object.
  std::error_code error;
  std::vector<fs::path> replacements;
  for (fs::recursive_directory_iterator entry(common_ / "refs" / "replace", error), end;
       !error && entry != end; entry.increment(error)) {
    replacements.push_back(entry->path());
  }
  // Having no replacement folder is the usual case; another error means the list may be
  // incomplete.
  if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
  // Folder listings come in no fixed order, and equal files must give equal keys.
  std::ranges::sort(replacements);
  for (const fs::path& file : replacements) {
    std::optional<std::string> piece = loose_piece(file);
    if (!piece) return std::nullopt;
    add(key, file.string());
    add(key, *piece);
  }
  return key;
}

std::optional<std::string> KeptMain::kept() const {
  // The extra 4096 bytes leave room for main, at most 1024 in `keep`, and for the digest.
  std::optional<std::string> bytes = kept::read_bounded(record_, key_.size() + 4096);
  if (!bytes) return std::nullopt;
  std::string_view rest = *bytes;
  const std::string_view whole = rest;
  std::optional<std::string_view> key = kept::take_piece(rest);
  std::optional<std::string_view> main = key ? kept::take_piece(rest) : std::nullopt;
  if (!key || *key != key_ || !main || main->empty()) return std::nullopt;
  // Taking a piece shortens `rest`, so this is exactly the key and main as stored, the bytes
  // `keep` digested.
  const std::string_view body = whole.substr(0, whole.size() - rest.size());
  std::optional<std::string_view> digest = kept::take_piece(rest);
  if (!digest || !rest.empty() || *digest != kept::hex_digest(body)) return std::nullopt;
  return std::string(*main);
}

void KeptMain::keep(const std::string& main) const {
  if (main.empty() || main.size() > 1024) return;
  std::optional<std::string> packed_piece = loose_piece(common_ / "packed-refs");
  if (!packed_piece) return;
  const std::string packed =
      packed_piece->starts_with("file ") ? packed_piece->substr(5) : std::string();
  bool explained = false;
  std::optional<std::string> target = has_remote_ ? head_target(common_, remote_) : std::nullopt;
  if (target) {
    // git's answer is the remote's HEAD, shortened as nothing else is
    // named so, when it leads to a ref.
    explained = *target == "refs/remotes/" + remote_ + "/" + main &&
                found(common_, packed, *target) == Found::Id &&
                std::ranges::all_of(taken_for(*target), [&](const std::string& name) {
                  // Were one of these names present, git would have to give a longer short form
                  // than "origin/main".
                  return found(common_, packed, name) == Found::Missing &&
                         found(git_folder_, packed, name) == Found::Missing;
                });
  } else {
    std::optional<std::string> head =
        has_remote_ ? loose_piece(common_ / "refs" / "remotes" / remote_ / "HEAD")
                    : std::string("none");
    // A HEAD that exists but leads nowhere `head_target` accepts, or that cannot be read, ends
    // here too. Without a remote its HEAD is not looked at.
    if (head != "none") return;
    // The first usual name with a ref, none before it having one.
    std::optional<std::string> first;
    for (const std::string& name : usual_names(remote_, has_remote_)) {
      Found state = found(common_, packed, name);
      // Whether git would take such a ref as naming a commit cannot be told from its file, so no
      // later name can be called the first.
      if (state == Found::Other) return;
      if (state == Found::Id) {
        first = name.substr(name.rfind('/') + 1);
        break;
      }
    }
    // With none, main is the default branch's setting, which the key holds.
    explained = !first || *first == main;
  }
  // The key is read after the files above, so they were examined between two equal readings. A key
  // that can no longer be built also compares unequal.
  if (!explained || key_now() != key_) return;
  std::string record;
  add(record, key_);
  add(record, main);
  // The digest is computed before it is appended, so it covers only the key and main.
  add(record, kept::hex_digest(record));
  kept::keep_record(record_, record, kKeptMains);
}

}  // namespace tarnel::context
