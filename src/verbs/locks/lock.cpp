#include "verbs/locks/lock.h"

#include <algorithm>
#include <variant>

#include "git/new_commits.h"
#include "git/ref_transactions.h"
#include "platform/try.h"
#include "sha1/sha1.h"
#include "text/text.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/push_room.h"
#include "verbs/locks/side_by_side.h"
#include "verbs/wording.h"

namespace tarnel::verbs::locks {
namespace {

bool is_hex_of(std::string_view text, std::initializer_list<std::size_t> sizes) {
  if (std::find(sizes.begin(), sizes.end(), text.size()) == sizes.end()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_lock_ref(std::string_view ref) {
  return ref.starts_with(kLockRefPrefix) && is_hex_of(ref.substr(kLockRefPrefix.size()), {40});
}

std::string message_of(std::string_view target, std::string_view work, bool saved) {
  return std::string(target) + "\n\nTarnel-Branch: " + std::string(work) +
         "\nTarnel-Lock: " + (saved ? "saved" : "claimed") + "\n";
}

struct Made {
  std::string ref;
  std::string commit;
  std::optional<std::string> expected;
};

TarnelResult<std::vector<Made>> make_commits(context::Context& context, std::string_view work,
                                             const std::vector<LockItem>& items, bool saved) {
  git::RunOptions empty;
  empty.input = std::string();
  std::string tree = TARNEL_TRY(context.git.out_with({"mktree"}, empty));
  std::vector<std::string> messages;
  messages.reserve(items.size());
  for (const LockItem& item : items) messages.push_back(message_of(item.target, work, saved));
  std::vector<std::string> commits =
      TARNEL_TRY(git::write_root_commits(context.git, tree, messages));
  std::vector<Made> made;
  made.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    made.push_back({lock_ref(items[i].target), std::move(commits[i]), items[i].expected});
  }
  return made;
}

// Drops again the locks of earlier batches that were new, each under a
// lease on the commit this call pushed.
TarnelResult<void> undo_new(context::Context& context, std::span<const Made> pushed) {
  std::vector<RefAndCommit> pairs;
  for (const Made& made : pushed) {
    if (!made.expected) pairs.push_back({made.ref, made.commit});
  }
  TARNEL_TRY(drop_locks(context, pairs));
  return {};
}

// One atomic push of a batch, a lease on each of its refs.
git::Args push_args(const context::Context& context, std::span<const Made> batch) {
  git::Args args = {"push", "--quiet", "--atomic"};
  for (const Made& one : batch)
    args.push_back("--force-with-lease=" + one.ref + ":" + one.expected.value_or(""));
  args.push_back(context.remote);
  for (const Made& one : batch) args.push_back(one.commit + ":" + one.ref);
  return args;
}

std::string update_lines(std::span<const Made> batch) {
  std::string lines;
  for (const Made& one : batch) lines += "update " + one.ref + " " + one.commit + "\n";
  return lines;
}

// The batches from `start` on may go out side by side once an earlier
// batch has gone: of two computers holding the same files at once, named
// in the same order, the one whose first batch the remote took first has
// won, and the other's first batch was refused before anything more went
// out. Only new locks go so: what went out beside a refused batch can be
// undone, as a replaced lock could not.
TarnelResult<bool> rest_goes_side_by_side(PushRoom& room, const std::vector<Made>& made,
                                          std::size_t start) {
  if (made.size() - start <= kPushBatch) return false;
  bool all_new = std::all_of(made.begin() + static_cast<std::ptrdiff_t>(start), made.end(),
                             [](const Made& one) { return !one.expected; });
  return all_new && TARNEL_TRY(side_by_side_fits(room));
}

// Pushes the batches from `start` on side by side and writes each pushed
// batch here, in order. When one is refused, every new lock of this call
// that reached the remote, before or beside it, is dropped again and the
// first refusal in order is the answer, as if the batches after it had not
// gone.
TarnelResult<PushOutcome> push_rest_side_by_side(context::Context& context, PushRoom& room,
                                                 git::RefTransactions& local,
                                                 const std::vector<Made>& made, std::size_t start) {
  std::vector<std::span<const Made>> batches;
  std::vector<git::Args> pushes;
  for (std::size_t at = start; at < made.size(); at += kPushBatch) {
    batches.emplace_back(made.data() + at, std::min(kPushBatch, made.size() - at));
    pushes.push_back(push_args(context, batches.back()));
  }
  std::vector<Made> reached(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(start));
  std::optional<TarnelError> failed;
  std::optional<std::string> complaint;
  push_side_by_side(room, pushes, [&](std::size_t index, TarnelResult<git::Output> answer) {
    if (!answer || !answer->ok) {
      if (!failed && !complaint) {
        if (answer)
          complaint = answer->complaint();
        else
          failed = std::move(answer.error());
      }
      return false;
    }
    if (failed) return false;
    if (auto applied = local.apply(update_lines(batches[index])); !applied) {
      failed = std::move(applied.error());
      return false;
    }
    reached.insert(reached.end(), batches[index].begin(), batches[index].end());
    return !complaint;
  });
  if (failed) return std::unexpected(std::move(*failed));
  if (complaint) {
    TARNEL_TRY(undo_new(context, reached));
    return PushOutcome{true, std::move(*complaint)};
  }
  return PushOutcome{};
}

}  // namespace

std::string lock_ref(std::string_view target) {
  return std::string(kLockRefPrefix) + sha1::hex(text::lower(target));
}

std::optional<Lock> parse_lock(std::string_view record) {
  while (record.starts_with('\n')) record.remove_prefix(1);
  std::string_view fields[5];
  for (std::size_t i = 0; i < 5; ++i) {
    std::size_t cut = record.find(kFieldSeparator);
    if (cut == std::string_view::npos && i < 4) return std::nullopt;
    fields[i] = record.substr(0, cut);
    record = cut == std::string_view::npos ? std::string_view() : record.substr(cut + 1);
  }
  std::vector<std::string_view> lines = text::split(fields[4], '\n');
  if (lines.front().empty()) return std::nullopt;
  if (!is_lock_ref(fields[0]) || !is_hex_of(fields[1], {40, 64})) return std::nullopt;
  Lock lock;
  lock.target = std::string(lines.front());
  constexpr std::string_view kBranch = "Tarnel-Branch: ";
  auto branch = std::find_if(lines.begin(), lines.end(),
                             [&](std::string_view line) { return line.size() > 14 && line.starts_with(kBranch); });
  if (branch == lines.end()) return std::nullopt;
  lock.work = std::string(text::trim(branch->substr(kBranch.size())));
  if (lock.work.empty()) return std::nullopt;
  lock.saved = std::any_of(lines.begin(), lines.end(),
                           [](std::string_view line) { return text::trim(line) == "Tarnel-Lock: saved"; });
  lock.id = std::string(fields[1]);
  lock.short_id = lock.id.substr(0, 7);
  lock.owner = std::string(fields[2]);
  lock.ref_name = std::string(fields[0]);
  lock.acquired_unix_secs = seconds_in(fields[3]);
  return lock;
}

std::vector<Lock> read_lock_listing(std::string_view listing) {
  std::vector<Lock> locks;
  for (std::string_view record : text::split(listing, kRecordSeparator)) {
    if (auto lock = parse_lock(record)) locks.push_back(std::move(*lock));
  }
  std::stable_sort(locks.begin(), locks.end(), [](const Lock& a, const Lock& b) { return a.target < b.target; });
  return locks;
}

TarnelResult<std::vector<Lock>> read_locks(context::Context& context) {
  git::Args args = {"for-each-ref", std::string(kListFormat), std::string(kLockRefPrefix)};
  // The raw bytes: a target whose name is not UTF-8 keeps its own bytes, and
  // so its own lock ref.
  process::Captured raw = TARNEL_TRY(context.git.raw(args));
  if (raw.timed_out || raw.exit_code != 0) {
    git::Output output;
    output.stderr_text = text::utf8_lossy(raw.stderr_bytes);
    return std::unexpected(git::Git::failure(args, output));
  }
  return read_lock_listing(text::trim_end(raw.stdout_bytes));
}

namespace {

// The new locks that lead `made`, when more than a batch, in one push
// from the room and then here; where that index ends (0 when it was not
// pushed so), or a refusal.
TarnelResult<std::variant<std::size_t, PushOutcome>> push_leading_new(PushRoom& room, git::RefTransactions& local,
                                                                      const std::vector<Made>& made) {
  auto leading = std::ranges::find_if(made, [](const Made& one) { return one.expected.has_value(); });
  std::size_t count = static_cast<std::size_t>(leading - made.begin());
  if (count <= kPushBatch) return std::size_t{0};
  std::vector<std::pair<std::string, std::string>> refs;
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    refs.emplace_back(made[i].ref, made[i].commit);
    lines += "update " + made[i].ref + " " + made[i].commit + "\n";
  }
  if (!TARNEL_TRY(room.ready())) return std::size_t{0};
  // git locks and checks thousands of refs here about as long as the remote
  // takes to write them there, so it does so while the push is out; the
  // refs here still move only once the remote has them. A hook told of
  // every ref transaction hears of this one in its usual place.
  bool alongside = !room.has_hook("reference-transaction");
  if (alongside) local.begin(lines);
  auto pushed = TARNEL_TRY(room.push_new(refs));
  if (!pushed->ok) {
    if (alongside) TARNEL_TRY(local.drop());
    return PushOutcome{true, pushed->complaint()};
  }
  TARNEL_TRY(alongside ? local.finish() : local.apply(lines));
  return count;
}

}  // namespace

TarnelResult<PushOutcome> write_locks(context::Context& context, std::string_view work,
                                      const std::vector<LockItem>& items, bool saved, NewLocks new_locks) {
  std::vector<Made> made = TARNEL_TRY(make_commits(context, work, items, saved));
  git::RefTransactions local(context.git);
  PushRoom room(context);
  std::size_t start = 0;
  if (new_locks == NewLocks::Together) {
    auto together = TARNEL_TRY(push_leading_new(room, local, made));
    if (auto* refused = std::get_if<PushOutcome>(&together)) return *refused;
    start = std::get<std::size_t>(together);
  }
  for (bool weighed = false; start < made.size(); start += kPushBatch) {
    if (start > 0 && !weighed) {
      weighed = true;
      if (TARNEL_TRY(rest_goes_side_by_side(room, made, start))) {
        return push_rest_side_by_side(context, room, local, made, start);
      }
    }
    std::span<const Made> batch(made.data() + start, std::min(kPushBatch, made.size() - start));
    git::Output pushed = TARNEL_TRY(room.push(push_args(context, batch)));
    if (!pushed.ok) {
      TARNEL_TRY(undo_new(context, std::span<const Made>(made.data(), start)));
      return PushOutcome{true, pushed.complaint()};
    }
    TARNEL_TRY(local.apply(update_lines(batch)));
  }
  return PushOutcome{};
}

TarnelResult<PushOutcome> take_locks(context::Context& context, std::string_view work,
                                     const std::vector<std::string>& targets) {
  std::vector<LockItem> items;
  items.reserve(targets.size());
  for (const std::string& target : targets) items.push_back({target, std::nullopt});
  return write_locks(context, work, items, false);
}

TarnelResult<void> update_refs(context::Context& context, std::string_view lines) {
  git::RunOptions options;
  options.input = std::string(lines);
  TARNEL_TRY(context.git.out_with({"update-ref", "--stdin"}, options));
  return {};
}

TarnelResult<bool> fetch_locks(context::Context& context) {
  std::string spec = "+" + std::string(kLockRefPrefix) + "*:" + std::string(kLockRefPrefix) + "*";
  git::Output fetched = TARNEL_TRY(context.git.run_net({"fetch", "--prune", "--quiet", context.remote, spec}));
  return fetched.ok;
}

}  // namespace tarnel::verbs::locks
