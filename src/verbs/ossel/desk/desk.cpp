/*
 * Opens a hosted game folder as a Desk and keeps its state in step with the server and the disk.
 * Opening takes the locks, reads the local state and journal, and finishes a lay that was cut
 * short before anything else uses the folder. Operations then change local and journal in memory,
 * and save_local_state writes both out, so a change to local lasts only once that has run.
 */
#include "verbs/ossel/desk/desk.h"

#include <chrono>
#include <utility>

#include "context/shell_words.h"
#include "git_bridge/hook.h"
#include "hosted/busy.h"
#include "ossel/lay/moving.h"
#include "ossel/lay/recover.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/error.h"

namespace tarnel::verbs::ossel::desk {

namespace {

std::uint64_t now_secs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

TarnelError not_hosted() {
  return TarnelError("This game is not on Tarnel Ossel.").kind(ErrorKind::Broken);
}

TarnelError nothing_known_of(std::string_view name) {
  return TarnelError("Nothing is known of \"" + std::string(name) + "\".").kind(ErrorKind::Broken);
}

}  // namespace

Desk::Desk(context::Context& context, tarnel::ossel::Ossel& ossel, Journal journal, Local local,
           platform::FileLock busy, platform::FileLock store_hold)
    : journal(std::move(journal)),
      local(std::move(local)),
      context(context),
      ossel(ossel),
      store_hold_(std::move(store_hold)),
      busy_(std::move(busy)) {}

TarnelResult<Desk> open_hosted_game(context::Context& context) {
  if (!context.ossel) return std::unexpected(not_hosted());
  tarnel::ossel::Ossel& ossel = *context.ossel;
  const std::filesystem::path& folder = ossel.folder();

  // Both locks are taken before any state is read, and they move into the Desk, so they are held
  // as long as it lives.
  auto busy = hosted::lock_busy_file(folder);
  if (!busy) return std::unexpected(std::move(busy.error()));
  auto store_hold = ossel.store().hold();
  if (!store_hold) return std::unexpected(TarnelError::from(std::move(store_hold.error())));
  auto local = Local::read(folder);
  if (!local) return std::unexpected(std::move(local.error()));
  auto journal = ossel.journal();
  if (!journal) return std::unexpected(std::move(journal.error()));
  // Recovery below needs the tree of the folder's tip, so an unreadable tip ends the opening here.
  auto tip_root = ossel.tree_root_of(local->tip());
  if (!tip_root) return std::unexpected(std::move(tip_root.error()));

  TARNEL_TRY(tarnel::ossel::recover_from_cut_lay(ossel, *journal, *tip_root));

  // The callback refers to local through this name, so it has to run before local is moved into
  // the Desk.
  const Local& state = *local;
  const cas::Hash32 standing = journal->base();
  TARNEL_TRY(hosted::read_needs(ossel.store().root(), folder, now_secs(),
                                [&] { return ossel.refresh_needs(state, standing); }));

  Desk desk(context, ossel, std::move(*journal), std::move(*local), std::move(*busy),
            std::move(*store_hold));
  // What the server last said, from disk, so that questions about other copies have an answer
  // before server_state runs.
  desk.seen = Local::read_seen(folder);
  return desk;
}

// False means out of reach, either with no client or with no answer; other failures are errors. On
// false, local.main and seen stay as they were.
TarnelResult<bool> Desk::server_state() {
  auto client = ossel.server();
  if (!client) return std::unexpected(std::move(client.error()));
  if (!*client) return false;
  auto answer = ossel.offline_or_error((*client)->state());
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return false;
  // Written first, so that a failed write leaves main and seen in memory unchanged.
  TARNEL_TRY(Local::write_seen(ossel.folder(), **answer));
  // An answer without a main commit keeps the main already known. The change is in memory only
  // until save_local_state.
  if ((*answer)->main_commit) local.main = *(*answer)->main_commit;
  // Has to come last, as it empties the answer read above.
  seen = std::move(**answer);
  return true;
}

TarnelResult<void> Desk::require_server() {
  auto reached = server_state();
  if (!reached) return std::unexpected(std::move(reached.error()));
  if (!*reached) return std::unexpected(tolva_client::offline_error());
  return {};
}

void Desk::send_state_ahead() {
  auto client = ossel.server();
  if (client && *client) (*client)->send_state_ahead();
}

TarnelResult<Commit> Desk::head_commit() {
  return ossel.commit(local.tip());
}

TarnelResult<void> Desk::lay_with_progress(const cas::Hash32& root,
                                           std::span<const tarnel::ossel::Clash> clashes) {
  std::uint64_t fetched = 0;
  auto laid = ossel.lay(journal, root, clashes, [&](std::uint64_t bytes) {
    // Each call reports only the newly fetched bytes: 100 and then 50 are shown as 100 and 150.
    fetched += bytes;
    context::Progress report;
    report.bytes_done = fetched;
    context.progress(report);
  });
  // Ends the progress display whether or not the lay succeeded.
  context.progress(std::nullopt);
  return laid;
}

// Callers change the folder, local and journal first and call this last, with the verb to record.
TarnelResult<void> Desk::save_local_state(std::string_view verb) {
  const cas::Hash32 standing = journal.base();
  TARNEL_TRY(ossel.refresh_needs(local, standing));
  if (auto saved = journal.save(true); !saved)
    return std::unexpected(TarnelError::from(std::move(saved.error())));
  TARNEL_TRY(local.save(ossel.folder()));
  TARNEL_TRY(ossel.write_needs(local, standing));
  // The mark of a lay under way goes only after journal, local state and needs are written; a
  // failure before this point leaves it in place.
  tarnel::ossel::Moving::clear(ossel);
  TARNEL_TRY(local.record(ossel.folder(), verb, standing));
  git_bridge::bridge_hook(ossel);
  return {};
}

std::optional<CurrentWork> current_work(const Local& local) {
  const auto* found = local.in_progress();
  if (!found) return std::nullopt;
  // Points into local, so it must not outlive it or the work's entry there.
  return CurrentWork{found->first, &found->second};
}

TarnelResult<const Work*> Desk::work_named(std::string_view name) const {
  auto found = local.works.find(std::string(name));
  if (found == local.works.end()) return std::unexpected(nothing_known_of(name));
  // Not null on success, since an unknown name is an error; the pointer leads to the Desk's own
  // entry.
  return &found->second;
}

TarnelResult<Work*> Desk::work_named_mut(std::string_view name) {
  auto found = local.works.find(std::string(name));
  if (found == local.works.end()) return std::unexpected(nothing_known_of(name));
  return &found->second;
}

TarnelResult<void> Desk::back_to_work(std::string_view name) const {
  // A folder with no current work is refused as well, not only one on another work.
  if (local.work && *local.work == name) return {};
  auto known = local.works.find(std::string(name));
  // A work missing from the local state still gets a readable title, made from its name.
  const std::string title = known != local.works.end() ? known->second.title : text::humanize(name);
  // The title comes from a teammate: quoted for the shell so that pasting
  // the hint cannot run anything inside it.
  const std::string word = context::quoted_word(title);
  return std::unexpected(
      TarnelError("This folder was turned to another piece of work in the meantime, so \"" + title +
                  "\" was left as it was.")
          .hint("Go back to it with " + context.cmd("start", word, "name: " + word) +
                ", then try again."));
}

}  // namespace tarnel::verbs::ossel::desk
