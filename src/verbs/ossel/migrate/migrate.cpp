/*
 * Runs the whole move: refusals and questions first, then git's history is read, converted into
 * the local store and sent, and last the folder is switched. The order is what lets a move be
 * resumed: content goes before the ref that names it, the mark is written before main moves, and
 * the folder is switched after the refs. A later run that finds the mark either finishes the
 * folder or converts again and checks that it arrives at the same main commit.
 */
#include "verbs/ossel/migrate/migrate.h"

#include <algorithm>
#include <optional>
#include <set>
#include <variant>

#include "git/large_files.h"
#include "git/paths.h"
#include "ossel/blocks.h"
#include "ossel/commit.h"
#include "ossel/ossel.h"
#include "ossel/send.h"
#include "platform/file_kind.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/error.h"
#include "tree/prolly_tree.h"
#include "verbs/large/pointer.h"
#include "verbs/locks/lock.h"
#include "verbs/ossel/join/game_on_server.h"
#include "verbs/ossel/join/link.h"
#include "verbs/ossel/migrate/blobs.h"
#include "verbs/ossel/migrate/branches.h"
#include "verbs/ossel/migrate/convert.h"
#include "verbs/ossel/migrate/history.h"
#include "verbs/ossel/migrate/main_to_move.h"
#include "verbs/ossel/migrate/migrating_mark.h"
#include "verbs/ossel/migrate/refusals.h"
#include "verbs/ossel/migrate/switch_folder.h"
#include "verbs/ossel/migrate/trailers.h"
#include "verbs/ossel/migrate/unmovable_names.h"
#include "verbs/work.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

using tarnel::ossel::Commit;
using tarnel::ossel::Ossel;
using tolva_client::SwapOutcome;
using tolva_client::SwapRequest;
using tolva_client::Tolva;

constexpr std::string_view kDone = "\u2713";
constexpr std::string_view kWarn = "!";
constexpr std::size_t kNamesShown = 6;

// Declined and NobodyToAsk both stop the move, but only NobodyToAsk is handed to the caller as
// needs_confirmation.
enum class Answer : std::uint8_t { Go, Declined, NobodyToAsk };

// Whether to go on: the person agreed, or the caller agreed beforehand.
Answer agreed(context::Context& context, std::string_view link, bool yes) {
  // Agreement given beforehand skips the explanation as well as the question.
  if (yes) return Answer::Go;
  context.out(
      "This moves the game onto Tarnel Ossel for everyone: its history, the work in progress on "
      "the server, and what is held.");
  context.out("  Teammates join it from the link afterwards. Nothing on GitHub is changed.");
  const std::uint8_t answer = context.confirm("Go ahead?");
  if (answer == context::kNo) {
    context.out("Nothing was changed.");
    return Answer::Declined;
  }
  if (answer == context::kNobodyToAsk) {
    context.out("");
    context.out("Nothing was changed. To go ahead: tarnel migrate-ossel " + std::string(link) +
                " --yes");
    return Answer::NobodyToAsk;
  }
  return Answer::Go;
}

// The game found or made on the server; none when making it was declined.
TarnelResult<std::optional<join::FoundGame>> game_on_server(context::Context& context,
                                                            const join::ParsedLink& link,
                                                            bool create) {
  // The first try uses the caller's own leave to create. Only NoGameYet without that leave leads
  // to the question; any other error goes back as it is.
  auto found = join::make_game_if_allowed(link, create);
  if (found) return std::optional(std::move(*found));
  if (found.error().kind() != ErrorKind::NoGameYet || create) return std::unexpected(found.error());
  const std::uint8_t answer = context.confirm(join::making_question(found.error()));
  if (answer == context::kNo) {
    context.out("Nothing was changed.");
    return std::nullopt;
  }
  // With nobody to ask, the NoGameYet error itself is the result, unlike a "no", which is an empty
  // success.
  if (answer == context::kNobodyToAsk) return std::unexpected(found.error());
  return std::optional(TARNEL_TRY(join::make_game_if_allowed(link, true)));
}

// A status worth retrying is reported as being offline; other errors keep what the server said.
TarnelError server_error(tolva_client::TolvaError error) {
  if (tolva_client::is_retryable_status(error)) return tolva_client::offline_error();
  return TarnelError::from(std::move(error));
}

TarnelResult<void> fetch_large_files(context::Context& context) {
  if (!TARNEL_TRY(git::marks_large(context.git, context.folder))) return {};
  context.out("\u2022 Getting the content of large files, of every version.");
  git::Args args = {"lfs", "fetch", "--all"};
  if (context.has_remote) args.push_back(context.remote);
  git::RunOptions options;
  // The time limit is set only when git cannot prompt, since waiting for a person's answer may
  // take any length of time.
  if (!context.git.prompting()) options.time_limit = large::kTransferTimeLimit;
  const git::Output output = TARNEL_TRY(context.git.run_watched(args, options, nullptr));
  // A failed fetch only warns. The move goes on with what is there, and migrate later reports the
  // versions whose content is still missing.
  if (!output.ok) {
    context.out(
        std::string(kWarn) +
        " Not all of it could be had. Versions without it keep the few lines that name it.");
  }
  return {};
}

// Sends the trees of all converted commits, then the commit records. The packs returned are not
// yet tied to a ref: move_main names them in its swap.
TarnelResult<std::vector<cas::Hash32>> send_content(Ossel& handle, const Tolva& client,
                                                    const Conversion& conversion) {
  std::vector<cas::Hash32> roots;
  std::set<cas::Hash32> seen;
  for (const cas::Hash32& id : conversion.made) {
    const cas::Hash32 root = TARNEL_TRY(handle.tree_root_of(id));
    // Commits may share a tree, and each tree is sent once, in order of first appearance. Commits
    // with roots r1, r2, r1 give the list r1, r2.
    if (seen.insert(root).second) roots.push_back(root);
  }
  auto packs = tarnel::ossel::send::send_trees(handle, client, roots, {});
  if (!packs) return std::unexpected(packs.error().error());
  // Parents before children, a few thousand to a request: a history of
  // many commits must not cost a request each.
  std::vector<std::pair<cas::Hash32, platform::Bytes>> records;
  records.reserve(conversion.made.size());
  for (const cas::Hash32& id : conversion.made) {
    // Every record is gathered before any is put, so one that is missing from the local store ends
    // the send before put_commits is called.
    auto record = Commit::read_cached(handle, id);
    if (!record) {
      return std::unexpected(TarnelError("A commit was lost on the way.").kind(ErrorKind::Broken));
    }
    records.emplace_back(id, std::move(*record));
  }
  if (auto put = client.put_commits(records); !put)
    return std::unexpected(server_error(put.error()));
  return std::move(*packs);
}

// Points the server's main at the converted commit. The request names no earlier commit, and a
// mismatch is taken to mean that someone else set main after its state was read; the other
// outcomes that are not a swap end in a general refusal.
TarnelResult<void> move_main(const Tolva& client, const cas::Hash32& main_id, const Commit& main,
                             std::vector<cas::Hash32> packs) {
  SwapRequest request;
  request.ref_name = "refs/main";
  request.owner = main.author;
  request.packs = std::move(packs);
  request.new_commit = main_id;
  request.looked = true;
  auto swapped = client.swap(request);
  if (!swapped) return std::unexpected(server_error(std::move(swapped.error())));
  if (std::holds_alternative<SwapOutcome::Swapped>(swapped->value)) return {};
  if (std::holds_alternative<SwapOutcome::Mismatch>(swapped->value)) {
    return std::unexpected(TarnelError("Someone else began this game on Tarnel Ossel a moment ago.")
                               .hint("Nothing was changed here."));
  }
  return std::unexpected(TarnelError("Tarnel's server did not take the game's history."));
}

// The works whose refs the server took, or that an earlier try of this
// move put where they belong (`already`: the works on the server).
TarnelResult<std::vector<std::string>> move_works(
    context::Context& context, const Tolva& client, const Conversion& conversion,
    const std::map<std::string, cas::Hash32>& already) {
  std::vector<std::string> moved;
  for (const MovedWork& work : conversion.works) {
    // Both name and id must match for a work to count as moved already. A work of the same name at
    // another commit still goes through the swap, and the server's answer decides.
    if (const auto there = already.find(work.name);
        there != already.end() && there->second == work.id) {
      moved.push_back(work.name);
      continue;
    }
    SwapRequest request;
    request.ref_name = "refs/works/" + work.name;
    request.owner = work.commit.author;
    request.modified_targets = work.commit.modified_targets;
    request.agent = work.commit.agent;
    request.work = work.name;
    request.new_commit = work.id;
    auto swapped = client.swap(request);
    if (!swapped) return std::unexpected(server_error(std::move(swapped.error())));
    // A refused work is no error: the loop goes on and the work stays out of the result. That
    // absence is what later marks it as unsent and skips its saved locks. A failed request, by
    // contrast, ends the move.
    if (std::holds_alternative<SwapOutcome::Swapped>(swapped->value)) {
      moved.push_back(work.name);
    } else {
      context.out(std::string(kWarn) + " \"" + work.name +
                  "\" could not be moved. It is still in .tarnel.");
    }
  }
  return moved;
}

// Asks the server for the locks that git refs held, so it has to run after move_works has told
// which works are there.
TarnelResult<void> make_locks_again(context::Context& context, const Tolva& client,
                                    std::span<const std::string> works) {
  for (const locks::Lock& lock : TARNEL_TRY(locks::read_locks(context))) {
    // Only saved locks depend on their work having moved. If `works` holds just "art/door", a
    // saved lock of "art/roof" is skipped, while an unsaved one of "art/roof" is still asked for.
    if (lock.saved && std::ranges::find(works, lock.work) == works.end()) continue;
    // A lock the server will not take is no reason to stop a move.
    (void)client.lock(lock.work, lock.owner, lock.saved, {lock.target});
  }
  return {};
}

void say_made(context::Context& context, const join::FoundGame& found,
              const tolva_client::Address& address) {
  // `made` has two levels: empty when the game was there before, otherwise a flag that is true
  // when the team was made along with it.
  if (!found.made) return;
  const std::string team = *found.made ? ", and the team " + address.org + ", which is yours" : "";
  context.out(std::string(kDone) + " Made " + address.org + "/" + address.game + team + ".");
}

// Counts the entries in the tree of main's converted commit, so files that exist only in a work in
// progress are not included.
TarnelResult<std::uint64_t> files_in(Ossel& handle, const cas::Hash32& main_id) {
  tarnel::ossel::Blocks blocks(handle);
  const cas::Hash32 root = TARNEL_TRY(handle.tree_root_of(main_id));
  return TARNEL_TRY(tree::ProllyTree(blocks, tree::kTreeLayout).count(root));
}

// Reports two different lists: paths the conversion left out of the history, and paths whose file
// on disk differs from the converted tree after the switch.
void say_left_out(context::Context& context, const Conversion& conversion,
                  const std::vector<std::string>& changed) {
  if (!conversion.skipped.empty()) {
    std::vector<std::string> skipped;
    // Skipped paths are git's raw bytes and may not be UTF-8, so they are made printable first.
    for (const std::string& path : conversion.skipped) skipped.push_back(text::utf8_lossy(path));
    context.out(std::string(kWarn) +
                " Not moved, since they are links or cannot be files of a game: " +
                text::file_list(skipped, kNamesShown));
  }
  if (!changed.empty()) {
    context.out(std::string(kWarn) +
                " These are not byte for byte as git has them, and count as changed: " +
                text::file_list(changed, kNamesShown));
  }
}

// Used at two points: before the conversion, when no mark explains the main on the server, and
// after it, when the converted main is a different commit.
TarnelError game_there_already(const tolva_client::Address& address) {
  return TarnelError(address.to_string() + " has a game on it already.")
      .hint("Move this one to another name.");
}

// Main moves with the mark of the move in place, so that a move cut short
// after it is carried on by the next. When main does not move, the mark goes
// again, and the state folder with it when it made that.
TarnelResult<void> move_main_marked(context::Context& context, const tolva_client::Address& address,
                                    const Tolva& client, const cas::Hash32& main_id,
                                    const Commit& main, std::vector<cas::Hash32> packs) {
  // Has to be read before the mark is written, because writing it can bring .tarnel into being. It
  // decides below whether only the mark goes or the whole state folder.
  const bool had_state = platform::has_entry(context.folder / ".tarnel");
  TARNEL_TRY(write_migrating_mark(context.folder, address));
  auto moved = move_main(client, main_id, main, std::move(packs));
  if (!moved) {
    std::error_code ignored;
    // Failures of this cleanup are dropped, so the caller gets the error that stopped main from
    // moving.
    if (had_state)
      (void)clear_migrating_mark(context.folder);
    else
      std::filesystem::remove_all(context.folder / ".tarnel", ignored);
  }
  return moved;
}

// A move cut short after the folder became a hosted game, before git's own
// folder was put aside or the move's mark removed: that is all there is
// left to do.
TarnelResult<Moved> finish_cut_short_move(context::Context& context) {
  // A .git folder still in place means it was not yet put aside; move_git_aside does that and
  // clears the mark itself. Otherwise the mark is all that is left to remove.
  auto git_entry = platform::status_no_follow(context.folder / ".git");
  if (git_entry && git_entry->kind == platform::EntryKind::Folder) {
    TARNEL_TRY(move_git_aside(context.folder));
  } else {
    TARNEL_TRY(clear_migrating_mark(context.folder));
  }
  context.out(std::string(kDone) + " Moved onto Tarnel Ossel.");
  context.out("  Git's own folder is kept in " +
              git::resolve(context.folder, ".tarnel/" + std::string(kGitBefore)).string() +
              ". Delete it when you no longer want it.");
  // The result names no works or ships, since this path does not read the history again.
  return Moved{};
}

}  // namespace

TarnelResult<Moved> migrate(context::Context& context, std::string_view link, bool yes,
                            bool create) {
  // Has to come before the refusals, which turn away any hosted folder, including one whose move
  // only lacks its last steps.
  if (context.ossel && migrating_mark(context.folder)) return finish_cut_short_move(context);
  // This also fetches from the remote, so main_to_move and the choice of branches work from
  // current remote-tracking refs.
  TARNEL_TRY(refuse_what_cannot_move(context));
  const MainToMove main = TARNEL_TRY(main_to_move(context));
  if (main.note) context.out(*main.note);
  for (const std::string& line : unmovable_lines(TARNEL_TRY(unmovable_names(context, main.tip))))
    context.out(line);
  // Nothing has been asked of the game server yet. Even the link is parsed only after the answer,
  // so a malformed one is reported only once the move is agreed.
  if (const Answer answer = agreed(context, link, yes); answer != Answer::Go) {
    return Moved{.works = {}, .ships = 0, .needs_confirmation = answer == Answer::NobodyToAsk};
  }

  const join::ParsedLink parsed = TARNEL_TRY(join::parse_game_link(link));
  const auto found = TARNEL_TRY(game_on_server(context, parsed, create));
  if (!found) return Moved{};
  say_made(context, *found, parsed.address);
  // Main there already is this very move's, cut short after main moved,
  // when the mark says so and the history made again comes out the same.
  const bool carrying_on =
      found->state.main_commit && migrating_mark(context.folder) == parsed.address;
  // Carrying on needs both a main on the server and a mark naming this same game. A main with no
  // mark, or with another game's mark, is refused; a mark with no main on the server leads to a
  // full move, main included.
  if (found->state.main_commit && !carrying_on)
    return std::unexpected(game_there_already(parsed.address));
  Ossel handle = TARNEL_TRY(Ossel::open_shared_store(context.folder, parsed.address));
  // Nothing reads this variable, but it must live to the end of the function: it holds the store
  // while the history is written and sent.
  const platform::FileLock hold = TARNEL_TRY(handle.store().hold());
  // Refers into `parsed`, which therefore has to outlive every use of the client.
  const Tolva& client = *parsed.game;

  const std::string& main_tip = main.tip;
  // Taken while .git is still in place, because switch_folder needs the branch and HEAD to put the
  // folder on the matching work or commit.
  const Standing standing{TARNEL_TRY(current_branch(context.git)),
                          TARNEL_TRY(context.git.sha("HEAD"))};
  const std::vector<Branch> branches = TARNEL_TRY(branches_to_move(context, main_tip));

  // One reading covers all tips, so history that main and the branches share is not read once per
  // branch.
  std::vector<std::string> tips = {main_tip};
  for (const Branch& branch : branches) tips.push_back(branch.tip);
  const std::vector<Old> history = TARNEL_TRY(commits(context.git, tips));
  context.out("\u2022 Reading " + text::plural(history.size(), "commit") + " of history.");
  // Large content has to be fetched before the blobs are read; what is not there by then counts as
  // missing and keeps its pointer lines.
  TARNEL_TRY(fetch_large_files(context));
  const BlobTable blobs = TARNEL_TRY(read_git_blobs(context.git, handle, blobs_to_read(history)));
  if (blobs.missing > 0) {
    context.out(
        std::string(kWarn) + " " + text::plural(blobs.missing, "version") +
        " of large files whose content is nowhere to be had: the lines that name it are kept.");
  }

  const Conversion conversion =
      TARNEL_TRY(convert(context.git, handle, history, blobs, main_tip, branches));
  for (const std::string& name : conversion.unrelated) {
    context.out(std::string(kWarn) + " \"" + name +
                "\" has no history in common with main, so it stays with git.");
  }
  // Main's tip was among the tips read, so it is expected here; `at` throws if the conversion has
  // no commit for it.
  const auto& [main_id, main_commit] = conversion.commits.at(main_tip);
  // The same history converts to the same id, so an equal id shows that main on the server came
  // from this move. If, say, main gained a commit here since the earlier try, the ids differ and
  // the move stops before anything is sent.
  if (carrying_on && *found->state.main_commit != main_id)
    return std::unexpected(game_there_already(parsed.address));

  context.out("\u2022 Sending it.");
  // When carrying on, the content is sent again, since new works may need it, but the packs go
  // unused because main is already in place.
  std::vector<cas::Hash32> packs = TARNEL_TRY(send_content(handle, client, conversion));
  if (!carrying_on)
    TARNEL_TRY(
        move_main_marked(context, parsed.address, client, main_id, main_commit, std::move(packs)));
  // The works passed in were read before this run changed anything, so those that match come from
  // an earlier try.
  const std::vector<std::string> works =
      TARNEL_TRY(move_works(context, client, conversion, found->state.works));
  TARNEL_TRY(make_locks_again(context, client, works));
  // Read afresh after main, works and locks are in place, so the state the folder records as seen
  // includes them.
  auto seen = client.state();
  if (!seen) return std::unexpected(server_error(std::move(seen.error())));

  // A copy, because the conversion is const. The flag set on each work tells local_state whether
  // to record it as sent or leave it to be sent later.
  Conversion switched = conversion;
  for (MovedWork& work : switched.works)
    work.sent = std::ranges::find(works, work.name) != works.end();
  const auto changed =
      TARNEL_TRY(switch_folder(context, handle, switched, main_id, standing, *seen));

  const std::uint64_t files = TARNEL_TRY(files_in(handle, main_id));
  // The number of pieces in progress is that of the works now on the server, not of all those
  // converted.
  context.out(std::string(kDone) +
              " Moved onto Tarnel Ossel: " + text::plural(conversion.ships, "ship") + ", " +
              pieces_in_progress(works.size()) + ", " + text::plural(files, "file") + ".");
  say_left_out(context, conversion, changed);
  context.out("  Teammates join it with: tarnel join " + parsed.address.to_string() + "#<key>");
  context.out("  Git's own folder is kept in " +
              git::resolve(context.folder, ".tarnel/" + std::string(kGitBefore)).string() +
              ". Delete it when you no longer want it.");
  return Moved{.works = works, .ships = conversion.ships, .needs_confirmation = false};
}

}  // namespace tarnel::verbs::ossel::migrate
