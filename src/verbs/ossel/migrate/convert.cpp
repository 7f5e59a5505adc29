#include "verbs/ossel/migrate/convert.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "ossel/blocks_synced_together.h"
#include "ossel/ossel.h"
#include "platform/flush_behind.h"
#include "platform/try.h"
#include "scene/kind.h"
#include "text/text.h"
#include "tree/conflict.h"
#include "tree/prolly_tree.h"
#include "verbs/ossel/migrate/trailers.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;
using tarnel::ossel::Ossel;
using tree::conflict::EntryValue;

constexpr std::string_view kBranchKey = "Tarnel-Branch";
constexpr std::string_view kAgentKey = "Tarnel-Agent";
constexpr std::string_view kUndoKey = "Tarnel-Undo";
constexpr std::string_view kMovedMessage = "Moved onto Tarnel Ossel";
// Commits converted between two hand-overs to the flushing: a few hundred
// files, which the disk starts on while the next are made.
constexpr std::size_t kCommitsAFlush = 64;

TarnelError lost_commit() {
  return TarnelError("A commit was lost on the way.").kind(ErrorKind::Broken);
}

// Texts of a commit record are UTF-8 without control characters; git's may
// be neither, and a record that is not UTF-8 could never be read back.
std::string record_text(std::string_view text) {
  return text::plain(text::utf8_lossy(text));
}

std::optional<std::string> record_trailer(std::string_view message, std::string_view key) {
  std::optional<std::string> value = trailer(message, key);
  if (value) value = record_text(*value);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The ids on main's first-parent line, from its tip down.
std::set<std::string> first_parent_line(std::span<const Old> history, std::string_view tip) {
  std::unordered_map<std::string_view, const Old*> by_id;
  for (const Old& old : history) by_id.emplace(old.id, &old);
  std::set<std::string> line;
  std::string at(tip);
  for (;;) {
    if (!line.insert(at).second) break;
    const auto found = by_id.find(at);
    if (found == by_id.end() || found->second->parents.empty()) break;
    at = found->second->parents.front();
  }
  return line;
}

// A commit's changes as one batch of tree edits, and the paths it touched.
struct Edits {
  std::vector<tree::Change> batch;
  std::vector<std::string> targets;
};

class Converter {
 public:
  Converter(const git::Git& git, Ossel& handle, const BlobTable& blobs,
            std::set<std::string> main_line)
      : git_(git),
        handle_(handle),
        blocks_(handle, tarnel::ossel::BlocksSyncedTogether::Writes::Held),
        tree_(blocks_, tree::kTreeLayout),
        reader_(tree_.reader(true)),
        blobs_(blobs),
        main_line_(std::move(main_line)) {}

  TarnelResult<void> convert_all(std::span<const Old> history) {
    empty_ = TARNEL_TRY(tree_.empty());
    // The blocks and records are written behind the conversion, a batch of
    // commits at a time, and flushed all together before anything is sent
    // or named: one flush a block and a record would cost more than the
    // conversion, and so would waiting on each file's making.
    platform::FlushBehind flushing;
    // The content read for the history is flushed with them: the trees name it.
    flushing.hand_over(blobs_.unflushed);
    for (const Old& old : history) {
      TARNEL_TRY(convert_one(old));
      if (records_.size() >= kCommitsAFlush) TARNEL_TRY(hand_over(flushing));
    }
    TARNEL_TRY(hand_over(flushing));
    const std::error_code flush_failed = flushing.finish();
    if (write_failure_) return std::unexpected(std::move(*write_failure_));
    if (flush_failed) return std::unexpected(TarnelError::from(flush_failed));
    out_.ships = main_line_.size();
    return {};
  }

  TarnelResult<void> open_work(const Branch& branch) {
    const auto tip = out_.commits.find(branch.tip);
    if (tip == out_.commits.end()) return std::unexpected(lost_commit());
    const auto& [tip_id, tip_commit] = tip->second;
    if (!tip_commit.base) {
      out_.unrelated.push_back(branch.name);
      return {};
    }
    Commit work = tip_commit;
    work.parents = {tip_id};
    work.kind = CommitKind::Save;
    work.title = TARNEL_TRY(title_of(branch.name));
    work.message = std::string(kMovedMessage);
    work.work = branch.name;
    const cas::Hash32 base_root = TARNEL_TRY(handle_.tree_root_of(*tip_commit.base));
    work.modified_targets =
        TARNEL_TRY(handle_.touched(base_root, tip_commit.tree_root, {})).modified;
    const cas::Hash32 id = TARNEL_TRY(Commit::store(handle_, work));
    out_.made.push_back(id);
    out_.works.push_back({branch.name, id, std::move(work), false});
    return {};
  }

  Conversion take() && { return std::move(out_); }
  const Conversion& result() const { return out_; }

 private:
  using Entry = std::pair<cas::Hash32, Commit>;
  using Records = std::vector<std::pair<cas::Hash32, platform::Bytes>>;

  // The blocks and records made since the last hand-over, to be written
  // and flushed by the flushing's thread while the conversion goes on.
  TarnelResult<void> hand_over(platform::FlushBehind& flushing) {
    auto blocks = std::make_shared<const tarnel::ossel::BlocksSyncedTogether::Taken>(
        TARNEL_TRY(blocks_.take_held()));
    auto records = std::make_shared<const Records>(std::move(records_));
    records_.clear();
    flushing.hand_over([this, blocks, records] { return write(*blocks, *records); });
    return {};
  }

  // On the flushing's thread; a failure is kept to be told as it is.
  std::expected<std::vector<std::filesystem::path>, std::error_code> write(
      const tarnel::ossel::BlocksSyncedTogether::Taken& blocks, const Records& records) {
    auto files = blocks_.write_taken(blocks);
    if (!files) return failed(TarnelError::from(std::move(files.error())));
    if (auto kept = Commit::keep_unsynced(handle_, records); !kept)
      return failed(std::move(kept.error()));
    for (const auto& [id, bytes] : records)
      files->push_back(tarnel::ossel::commit_cache_path(handle_.store().root(), id));
    // Flushed as a file, it makes the names of the records' folders durable.
    if (!records.empty())
      files->push_back(tarnel::ossel::commit_cache_folder(handle_.store().root()));
    return std::move(*files);
  }

  std::unexpected<std::error_code> failed(TarnelError error) {
    std::lock_guard lock(failure_mutex_);
    if (!write_failure_) write_failure_ = std::move(error);
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }

  const Entry* entry_of(std::string_view git_id) const {
    const auto found = out_.commits.find(std::string(git_id));
    return found == out_.commits.end() ? nullptr : &found->second;
  }

  TarnelResult<std::string> title_of(const std::string& branch) const {
    auto description = TARNEL_TRY(git_.try_some({"config", "branch." + branch + ".description"}));
    return description ? record_text(*description) : text::humanize(branch);
  }

  TarnelResult<Edits> edits_of(const Old& old) {
    Edits edits;
    for (const OldChange& change : old.changes) {
      if (!workspace::is_game_path(change.path)) {
        out_.skipped.insert(change.path);
        continue;
      }
      std::optional<tree::Bytes> value;
      if (change.content && is_regular_file(change.content->mode)) {
        value = TARNEL_TRY(file_entry(change.path, *change.content)).encode();
      } else if (change.content) {
        // A link or a submodule: no file of a game can stand for it.
        out_.skipped.insert(change.path);
      }
      edits.batch.push_back({tree::to_bytes(tree::view_of(change.path)), std::move(value)});
      if (edits.targets.size() < kMaxMovedTargets) edits.targets.push_back(change.path);
    }
    return edits;
  }

  TarnelResult<EntryValue> file_entry(std::string_view path, const Content& content) const {
    const auto found = blobs_.specs.find(blob_use(content.id, path));
    if (found == blobs_.specs.end()) {
      return std::unexpected(TarnelError("Git has lost part of this game's history.")
                                 .details("blob " + content.id)
                                 .hint("Run: git fsck"));
    }
    cas::FileSpec spec = found->second;
    spec.mode = (content.mode & 0111) != 0 ? cas::kModeExecutable : cas::kModePlain;
    spec.scene = scene::kind_of(path);
    return EntryValue::file(spec);
  }

  CommitKind kind_of(const Old& old, const Entry* first, bool on_main) const {
    if (first == nullptr) return CommitKind::Begin;
    if (on_main) return trailer(old.message, kUndoKey) ? CommitKind::Undo : CommitKind::Ship;
    return old.parents.size() < 2 ? CommitKind::Save : CommitKind::Combine;
  }

  // The newest version of main's line that the parents lead to: a parent's
  // own base, or the parent itself when it is on main's line. Of equal
  // numbers the later parent's wins.
  std::optional<cas::Hash32> base_of(const Old& old) const {
    std::optional<cas::Hash32> best;
    std::uint64_t best_number = 0;
    for (const std::string& parent : old.parents) {
      const Entry* entry = entry_of(parent);
      if (entry == nullptr) continue;
      std::optional<cas::Hash32> candidate = entry->second.base;
      if (!candidate && main_line_.contains(parent)) candidate = entry->first;
      if (!candidate) continue;
      const auto number = numbers_.find(*candidate);
      const std::uint64_t value = number == numbers_.end() ? 0 : number->second;
      if (!best || value >= best_number) {
        best = candidate;
        best_number = value;
      }
    }
    return best;
  }

  TarnelResult<void> convert_one(const Old& old) {
    const Entry* first = old.parents.empty() ? nullptr : entry_of(old.parents.front());
    const bool on_main = main_line_.contains(old.id);
    Edits edits = TARNEL_TRY(edits_of(old));

    Commit commit;
    commit.kind = kind_of(old, first, on_main);
    // One reader for the whole history: neighbouring commits share most of
    // the nodes a change passes through.
    commit.tree_root = TARNEL_TRY(
        tree_.mutate_in(reader_, first ? first->second.tree_root : empty_, std::move(edits.batch)));
    for (const std::string& parent : old.parents) {
      if (const Entry* entry = entry_of(parent)) commit.parents.push_back(entry->first);
    }
    commit.modified_targets = std::move(edits.targets);
    commit.work = record_trailer(old.message, kBranchKey);
    commit.title = commit.work ? text::humanize(*commit.work) : std::string();
    commit.author = record_text(old.author);
    commit.email = record_text(old.email);
    commit.agent = record_trailer(old.message, kAgentKey);
    // Whole, line ends and control characters as git has them: the record
    // carries any text, and its readers clean what they show.
    commit.message = std::string(text::trim(text::utf8_lossy(old.message)));
    commit.when = old.when;
    if (on_main) {
      commit.number = first ? first->second.number + 1 : 0;
    } else {
      commit.base = base_of(old);
    }
    if (auto undone = trailer(old.message, kUndoKey)) {
      if (const Entry* entry = entry_of(*undone)) commit.undoes = entry->first;
    }

    auto record = TARNEL_TRY(Commit::record_of(commit));
    const cas::Hash32 id = record.first;
    records_.push_back(std::move(record));
    out_.made.push_back(id);
    numbers_[id] = commit.number;
    out_.commits.emplace(old.id, Entry{id, std::move(commit)});
    return {};
  }

  const git::Git& git_;
  Ossel& handle_;
  tarnel::ossel::BlocksSyncedTogether blocks_;
  tree::ProllyTree tree_;
  tree::Reader reader_;
  const BlobTable& blobs_;
  const std::set<std::string> main_line_;
  cas::Hash32 empty_;
  std::unordered_map<cas::Hash32, std::uint64_t> numbers_;
  Conversion out_;
  // Records made since the last hand-over, not yet written.
  Records records_;
  std::mutex failure_mutex_;
  std::optional<TarnelError> write_failure_;  // the first, written behind
};

}  // namespace

TarnelResult<Conversion> convert(const git::Git& git, Ossel& handle, std::span<const Old> history,
                                 const BlobTable& blobs, std::string_view main_tip,
                                 std::span<const Branch> branches) {
  Converter converter(git, handle, blobs, first_parent_line(history, main_tip));
  TARNEL_TRY(converter.convert_all(history));
  if (!converter.result().commits.contains(std::string(main_tip))) {
    return std::unexpected(lost_commit());
  }
  for (const Branch& branch : branches) TARNEL_TRY(converter.open_work(branch));
  return std::move(converter).take();
}

}  // namespace tarnel::verbs::ossel::migrate
