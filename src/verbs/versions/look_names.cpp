/*
 * Answers object names from a record of an earlier look, and from git once the record no longer
 * fits. start() digests what the answers depend on into a key and loads the record if it was kept
 * under that key; ask() replays it while the names come in the same order, then turns to git for
 * good. Each answer is added to asked_, which serves both as the position in the record and as the
 * content of the next one. finish() comes last: it writes the record if the key still holds and
 * hands the git handle to the caller.
 */
#include "verbs/versions/look_names.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "context/kept_key.h"
#include "git/object_id.h"
#include "platform/atomic_file.h"
#include "platform/try.h"
#include "verbs/versions/kept_main_list.h"
#include "verbs/versions/kept_refs_listing.h"
#include "verbs/versions/walk_cache.h"

namespace tarnel::verbs::versions {
namespace {

constexpr std::string_view kNamesMagic = "tarnel-names 1\n";
// Bounds both reading and writing, so finish() does not leave a record that start() would refuse
// for its size.
constexpr std::size_t kLargestNamesRecord = std::size_t{1} << 20;
constexpr std::size_t kLongestHeadFile = 1024;

// The length in front keeps neighbouring pieces apart: "ab" and "c" give "2:ab", "1:c", while "a"
// and "bc" give "1:a", "2:bc".
void add_named(std::string& out, std::string_view piece) {
  out += std::to_string(piece.size());
  out += ':';
  out += piece;
  out += '\n';
}

std::filesystem::path names_folder(const context::Context& context) {
  return context.git_folder / "tarnel-names";
}

// HEAD's file and the file of the branch it names: the commit "HEAD" names,
// when both are plain.
std::optional<std::string> head_files(const context::Context& context) {
  std::optional<std::string> head =
      context::kept::read_bounded(context.git_folder / "HEAD", kLongestHeadFile);
  if (!head || !head->ends_with('\n')) return std::nullopt;
  std::string out;
  add_named(out, *head);
  constexpr std::string_view kSymbolic = "ref: refs/heads/";
  if (!head->starts_with(kSymbolic)) {
    // Detached, HEAD names its commit itself; any other symbolic ref is
    // left to git.
    if (!git::is_object_id(std::string_view(*head).substr(0, head->size() - 1))) return std::nullopt;
    return out;
  }
  // Cuts "ref: " from the front and the line feed from the end: for "ref: refs/heads/main" with
  // its feed, 21 bytes, this takes 15 from offset 5, "refs/heads/main".
  const std::string ref = head->substr(5, head->size() - 6);
  // A branch that names nothing makes git look for "HEAD" elsewhere.
  std::optional<std::string> commit = ref_on_disk(context.common_git_folder, ref);
  if (!commit) return std::nullopt;
  add_named(out, *commit);
  return out;
}

// Nothing is returned as soon as one part cannot be read from disk; the look then runs on git
// alone and keeps no record.
std::optional<std::string> look_key(const context::Context& context, const std::string& run,
                                    const std::string& settings) {
  // Main that names nothing makes git look for it under other names.
  std::optional<std::string> main = ref_on_disk(context.common_git_folder, context.main_ref);
  if (!main) return std::nullopt;
  std::optional<std::string> head = head_files(context);
  if (!head) return std::nullopt;
  std::optional<std::string> refs = remote_ref_files(context);
  if (!refs) return std::nullopt;
  std::string key;
  add_named(key, run);
  add_named(key, settings);
  add_named(key, *main);
  add_named(key, *head);
  add_named(key, *refs);
  return context::kept::hex_digest(key);
}

std::string entries_of(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& asked) {
  std::string entries;
  for (const auto& [name, answer] : asked) {
    add_named(entries, name);
    // The "=" tells an answer from the "-" that stands for none, whatever text the answer holds.
    add_named(entries, answer ? "=" + *answer : "-");
  }
  return entries;
}

// Undoes add_named and moves `bytes` past the piece; on failure `bytes` stays where it was. For
// "3:abc" and its feed, the colon is at 1, the piece starts at 2, the feed is at 5 and 6 bytes are
// dropped.
std::optional<std::string_view> take_piece(std::string_view& bytes) {
  std::size_t colon = bytes.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 20) return std::nullopt;
  std::size_t size = 0;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + colon, size);
  if (error != std::errc() || end != bytes.data() + colon || bytes.size() - colon - 1 < size + 1)
    return std::nullopt;
  std::string_view piece = bytes.substr(colon + 1, size);
  if (bytes[colon + 1 + size] != '\n') return std::nullopt;
  bytes.remove_prefix(colon + 2 + size);
  return piece;
}

// The names and answers a record holds for exactly `key`.
std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> read_names_record(
    std::string_view bytes, const std::string& key) {
  if (!bytes.starts_with(kNamesMagic)) return std::nullopt;
  bytes.remove_prefix(kNamesMagic.size());
  std::optional<std::string_view> stored_key = take_piece(bytes);
  std::optional<std::string_view> digest = take_piece(bytes);
  // Both pieces are off the front by now, so the digest covers just the entries. A damaged or
  // shortened record fails here.
  if (!stored_key || *stored_key != key || !digest || *digest != context::kept::hex_digest(bytes))
    return std::nullopt;
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  while (!bytes.empty()) {
    std::optional<std::string_view> name = take_piece(bytes);
    std::optional<std::string_view> answer = take_piece(bytes);
    if (!name || !answer || answer->empty() || (answer->front() != '=' && *answer != "-"))
      return std::nullopt;
    kept.emplace_back(std::string(*name), answer->front() == '='
                                              ? std::optional<std::string>(answer->substr(1))
                                              : std::nullopt);
  }
  return kept;
}

void remove_oldest_names(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    auto when = entry.last_write_time(error);
    if (!error) kept.emplace_back(when, entry.path());
  }
  if (kept.size() <= kKeptLookNames) return;
  std::ranges::sort(kept);
  // The front holds the oldest write times; the loop stops when kKeptLookNames files are left.
  for (std::size_t i = 0; i + kKeptLookNames < kept.size(); ++i)
    std::filesystem::remove(kept[i].second, error);
}

}  // namespace

TarnelResult<LookNames> LookNames::start(const context::Context& context, const std::string& path,
                                         const std::optional<std::string>& settings) {
  LookNames names;
  // Only the address is held, so `context` must outlive this object up to the end of finish().
  names.context_ = &context;
  std::optional<WalkKey> run;
  if (settings && !context.git_folder.empty()) {
    run = run_key(context, {"cat-file", "--batch-check=%(objectname)"}, {});
  }
  if (run) {
    names.run_ = run->text;
    names.settings_ = *settings;
    // Taken before any name is answered, so that finish() can tell whether something moved in the
    // meantime.
    names.key_ = look_key(context, names.run_, names.settings_);
    // The key is left out of the file's name: when refs move, the record for this run and path is
    // replaced instead of joined by another.
    names.record_name_ = context::kept::hex_digest(run->text + "\n" + path);
  }
  if (names.key_) {
    std::optional<std::string> bytes =
        context::kept::read_bounded(names_folder(context) / names.record_name_, kLargestNamesRecord);
    if (bytes) {
      if (auto kept = read_names_record(*bytes, *names.key_)) {
        names.kept_ = std::move(*kept);
        names.following_ = true;
      }
    }
  }
  if (!names.following_) TARNEL_TRY(names.start_git());
  return names;
}

TarnelResult<void> LookNames::start_git() {
  following_ = false;
  // Later calls reuse the running handle, so ask() can call this each time.
  if (!git_) git_.emplace(TARNEL_TRY(git::ObjectNames::start(context_->git)));
  return {};
}

TarnelResult<std::vector<std::optional<std::string>>> LookNames::ask(
    const std::vector<std::string>& names) {
  std::vector<std::optional<std::string>> found;
  std::size_t at = 0;
  for (; following_ && at < names.size(); ++at) {
    const std::size_t next = asked_.size();
    // Position counts across calls, not just this one. If the record holds A, B, C and the look
    // asks A, X, then A is replayed and X goes to git; a later C goes to git as well, since
    // following_ is now false.
    if (next >= kept_.size() || kept_[next].first != names[at]) break;
    found.push_back(kept_[next].second);
    asked_.push_back(kept_[next]);
  }
  if (at == names.size()) return found;
  if (auto started = start_git(); !started) {
    failed_ = true;
    return std::unexpected(started.error());
  }
  const std::vector<std::string> rest(names.begin() + static_cast<std::ptrdiff_t>(at), names.end());
  auto answers = git_->ask(rest);
  if (!answers) {
    failed_ = true;
    return std::unexpected(answers.error());
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Copied here before the next line moves the same answer out; the other order would record an
    // emptied string.
    asked_.emplace_back(rest[i], (*answers)[i]);
    found.push_back(std::move((*answers)[i]));
  }
  return found;
}

std::function<void()> LookNames::finish() {
  // std::function needs a copyable target, hence the shared pointer around the handle. The caller
  // decides when it is let go by calling the returned function.
  auto git = std::make_shared<std::optional<git::ObjectNames>>(std::move(git_));
  git_.reset();
  auto let_go = [git] { git->reset(); };
  // A record replayed to its end needs no rewrite. One replayed only in part does: asked_ is then
  // shorter than kept_, and the shorter list replaces it.
  if (!key_ || failed_ || (following_ && asked_ == kept_)) return let_go;
  // Refs, HEAD or main that moved while git answered give another key or none, and answers from
  // mixed states must not be kept under the old one.
  if (look_key(*context_, run_, settings_) != key_) return let_go;
  std::string entries = entries_of(asked_);
  std::string record(kNamesMagic);
  add_named(record, *key_);
  add_named(record, context::kept::hex_digest(entries));
  record += entries;
  if (record.size() > kLargestNamesRecord) return let_go;
  const std::filesystem::path folder = names_folder(*context_);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return let_go;
  // Not flushed: a record lost in a crash is asked again.
  platform::ReplaceOptions options;
  options.sync = false;
  if (platform::write_replacing(folder / record_name_, record, platform::hidden_random_temp_name,
                                options)) {
    remove_oldest_names(folder);
  }
  return let_go;
}

}  // namespace tarnel::verbs::versions
