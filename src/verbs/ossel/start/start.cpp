/*
 * Puts the folder on a named piece of work. The start function first settles the name, then saves
 * and sends the work being left, and only then lets road_for choose between resuming and starting
 * afresh. Both roads lay the files down before they touch the local record, so a refused switch
 * leaves that record as it was, and both end by writing the local state. The Desk carries what
 * they share: local is this computer's record, seen is the server's works.
 */
#include "verbs/ossel/start/start.h"

#include <optional>
#include <utility>

#include "context/shell_words.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/desk/push.h"
#include "verbs/ossel/desk/save_folder.h"
#include "verbs/ossel/desk/ships.h"
#include "verbs/ossel/desk/work_names.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::start {
namespace {

using desk::Desk;
using desk::NewWorkName;

std::string cookie_jar(const Desk& desk) {
  return desk.context.cmd("start", "\"cookie jar\"", "name: \"cookie jar\"");
}

// The agent driving the operation signs the work as its maker.
TarnelResult<void> mark_with_agent(Desk& desk, const std::string& name) {
  // The work's record must already exist under this name, so callers put it into local.works
  // first.
  if (!desk.context.agent) return {};
  TARNEL_TRY(desk.work_named_mut(name))->agent = *desk.context.agent;
  return {};
}

std::optional<cas::Hash32> server_head(const Desk& desk, const std::string& name) {
  auto found = desk.seen.works.find(name);
  if (found == desk.seen.works.end()) return std::nullopt;
  return found->second;
}

// Saves the unsaved changes of the work being left into it and sends what
// the server lacks of it. A send that fails is told and starting goes on:
// the saves are safe on this computer.
TarnelResult<void> leave(Desk& desk, const std::string& name) {
  // The empty message and the last flag belong to a save made on the way, and what is said about
  // it is printed below instead.
  desk::FolderSave quiet{"", std::nullopt, {}, desk::risky_files::Allowed{}, true};
  const desk::FolderSaved saved = TARNEL_TRY(desk::save_folder(desk, name, quiet));
  // Read after the save, since that may have moved the head, and copied so that the push cannot
  // change it underneath.
  const desk::Work work = *TARNEL_TRY(desk.work_named(name));
  if (saved.saved) desk.context.out("✓ Saved your work on \"" + work.title + "\" first.");
  // Equal heads mean the server has everything. A work with no saves has neither, and two empty
  // values are equal too.
  if (work.head == work.sent) return {};
  auto pushed = desk::push(desk, name);
  // A push can fail in two ways, as an error or as a result carrying a failure text. Both become a
  // printed warning, and an empty text means it was sent.
  std::string why = pushed ? pushed->failure : pushed.error().message();
  if (!why.empty()) {
    desk.context.out("! \"" + work.title + "\" is saved on this computer, and could not be sent: " + why);
  }
  return {};
}

enum class Road : std::uint8_t { Afresh, ResumeHere, ResumeServer };

// Saves on this computer win over the server's copy when both exist. A work saved here that the
// server does not list is either shipped already or was never sent, and start_state tells which.
TarnelResult<Road> road_for(Desk& desk, const std::string& name, bool online) {
  const bool on_server = desk.seen.works.contains(name);
  auto local = desk.local.works.find(name);
  const bool saved_here = local != desk.local.works.end() && local->second.head;
  if (saved_here && !on_server) {
    auto shipped = desk::start_state(desk, name, *local->second.head);
    if (!shipped) {
      // Online, not knowing is an error, since guessing could start over a work that has not
      // shipped. Offline, the saves here are picked up instead.
      if (online) return std::unexpected(std::move(shipped).error());
      return Road::ResumeHere;
    }
    return *shipped ? Road::Afresh : Road::ResumeHere;
  }
  if (saved_here) return Road::ResumeHere;
  if (on_server) return Road::ResumeServer;
  return Road::Afresh;
}

// Picks a work up at the commit `from`, which is this computer's head or the server's. The local
// record is then made to match: base from the commit, sent from what the server has.
TarnelResult<void> resume(Desk& desk, const NewWorkName& named, const cas::Hash32& from, bool online) {
  const desk::Commit commit = TARNEL_TRY(desk.ossel.commit(from));
  if (online) {
    // Later combines read the work's base and main without the server.
    TARNEL_TRY(desk.ossel.bring_under_one(commit.tree_root));
    if (commit.base) TARNEL_TRY(desk.ossel.bring_under_one(TARNEL_TRY(desk.ossel.tree_root_of(*commit.base))));
  }
  // This comes before any change to desk.local, so a folder that cannot be switched keeps its
  // current work.
  TARNEL_TRY(cannot_switch_work(desk.lay_with_progress(commit.tree_root, commit.clashes), named.title));
  // Makes an empty record when the work is known only to the server, and the title is then filled
  // in.
  desk::Work& work = desk.local.works[named.name];
  if (work.title.empty()) work.title = named.title;
  work.base = commit.base.value_or(desk.local.main);
  work.head = from;
  // Empty when the server has no such work, so that leaving it later finds head and sent unequal
  // and sends it.
  work.sent = server_head(desk, named.name);
  // A work picked up again is in progress, so an earlier ship no longer marks it.
  work.shipped.reset();
  desk.local.work = named.name;
  TARNEL_TRY(mark_with_agent(desk, named.name));
  TARNEL_TRY(desk.save_local_state("start"));
  desk.context.out("✓ Picked \"" + named.title + "\" back up where it was left.");
  return {};
}

// Moves the folder onto main. Unsaved changes that main's files would
// overwrite keep the folder where it stands when they are to come along;
// the new work is then based on that commit, so that its first save brings
// main in by combining rather than recording teammates' ships as undone.
// Gives the commit the new work is based on.
TarnelResult<cas::Hash32> onto_main(Desk& desk, bool came_along) {
  // Taken before anything is laid down, as this is the base to fall back on.
  const cas::Hash32 standing_on = desk.local.tip();
  const cas::Hash32 main_tree = TARNEL_TRY(desk.ossel.tree_root_of(desk.local.main));
  if (desk.standing() == main_tree) return desk.local.main;
  auto laid = desk.lay_with_progress(main_tree, {});
  if (laid) return desk.local.main;
  // Only this one refusal is tolerated, and only for changes that are to come along. Any other
  // error stops the start.
  if (came_along && laid.error().kind() == ErrorKind::UnsavedInTheWay) return standing_on;
  return std::unexpected(std::move(laid).error());
}

TarnelResult<void> afresh(Desk& desk, const NewWorkName& named, bool came_along) {
  desk::Work work;
  work.title = named.title;
  work.base = TARNEL_TRY(onto_main(desk, came_along));
  // Replaces whatever record the name had, so a shipped work started again keeps nothing of its
  // old head or sent.
  desk.local.works[named.name] = std::move(work);
  desk.local.work = named.name;
  TARNEL_TRY(mark_with_agent(desk, named.name));
  TARNEL_TRY(desk.save_local_state("start"));
  desk.context.out(named.known ? "✓ Started \"" + named.title +
                                     "\" again. Everything it held before has already shipped."
                               : "✓ Started \"" + named.title + "\".");
  if (came_along) desk.context.out("  The changes you had already made came along.");
  if (named.teammates) {
    const std::string& theirs = *named.teammates;
    desk.context.out("• A teammate already has work called that: " + theirs + ". To join theirs instead: " +
                     desk.context.cmd("start", context::shell_word(theirs), "name: \"" + theirs + "\""));
  }
  return {};
}

void say_what_next(Desk& desk, bool online) {
  if (!online) desk.context.out("! Could not reach Tarnel, so this starts from what was last downloaded.");
  desk.context.out("");
  desk.context.out("Make your changes, then " + desk.context.cmd("save") +
                   " as often as you like. When it is ready for everyone: " + desk.context.cmd("ship") + ".");
}

}  // namespace

// `text` must have a first line that is not blank, which is checked before the server is asked or
// anything is saved. The name is settled before the current work is left, so a name that is
// refused leaves the folder alone.
TarnelResult<Started> start(Desk& desk, std::string_view text, bool from_save) {
  const std::string title_line = text::split_message(text).subject;
  if (text::trim(title_line).empty()) {
    return std::unexpected(TarnelError("Give the work a short name.").hint("For example: " + cookie_jar(desk)));
  }
  const SigningName signer = TARNEL_TRY(signing_name(desk.context));
  const bool online = TARNEL_TRY(desk.server_state());
  const NewWorkName named = TARNEL_TRY(desk::name_new_work(desk, title_line, signer.short_name));

  if (desk.local.work == named.name) {
    const desk::Work& work = *TARNEL_TRY(desk.work_named(named.name));
    // False only for a work that has shipped and has no save since. That one goes on below and is
    // started again, while any other is simply continued.
    if (!work.shipped || work.head) {
      TARNEL_TRY(mark_with_agent(desk, named.name));
      TARNEL_TRY(desk.save_local_state("start"));
      desk.context.out("• You are already working on \"" + named.title + "\".");
      return Started{named.name, named.title, false};
    }
  }
  const std::optional<desk::CurrentWork> leaving = desk::current_work(desk.local);
  if (leaving) TARNEL_TRY(leave(desk, leaving->name));
  bool came_along = false;
  // With a work in progress its changes were just saved into it, so only a folder without one can
  // have changes to bring along.
  if (!leaving) {
    const desk::Commit head = TARNEL_TRY(desk.head_commit());
    came_along = !TARNEL_TRY(desk.ossel.changes(desk.journal, head.tree_root)).empty();
  }

  // ResumeHere is given only when the local record has a head, and ResumeServer only when
  // seen.works has the name, so the values taken out below are there.
  switch (TARNEL_TRY(road_for(desk, named.name, online))) {
    case Road::ResumeHere:
      TARNEL_TRY(resume(desk, named, *desk.local.works.at(named.name).head, online));
      break;
    case Road::ResumeServer:
      TARNEL_TRY(resume(desk, named, *server_head(desk, named.name), online));
      break;
    case Road::Afresh:
      TARNEL_TRY(afresh(desk, named, came_along));
      break;
  }
  if (!from_save) say_what_next(desk, online);
  return Started{named.name, named.title, !named.known};
}

TarnelResult<Started> start_in(context::Context& context, std::string_view text) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  return start(desk, text, false);
}

}  // namespace tarnel::verbs::ossel::start
