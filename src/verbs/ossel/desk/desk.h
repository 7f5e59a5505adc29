#pragma once
// Desk: one hosted game folder opened for the length of one operation.
// Every operation that reads or changes the folder's work opens a Desk,
// works through it and drops it. While it lives it holds the folder's busy
// lock (operations on one folder, in this process or another, run one after
// the other) and a shared hold on the per-user store (nothing the operation
// still needs is cleaned out under it), and keeps in memory the folder's
// journal, its local state and the server's state as last seen.
//
// What the Desk changes in memory reaches the disk only through
// save_local_state (the journal and the local state, durably, together),
// a lay (the journal) and server_state (`.tarnel/seen`). Dropping a Desk
// writes nothing: an operation that fails half way leaves the folder's
// state files as its last successful write left them.
//
// The operations beyond opening, the server state, the tip, laying and
// saving live in files of their own beside this one, as free functions
// taking the Desk: the works and history walks, saving the folder, sending
// the work and catching up with main.
//
// A Desk borrows its Context and the Context's Ossel handle, which must
// outlive it; it is used from one thread. Movable, not copyable.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cas/hash32.h"
#include "context/context.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "ossel/local.h"
#include "ossel/ossel.h"
#include "platform/file_lock.h"
#include "tolva_client/state.h"
#include "workspace/journal/journal.h"

namespace tarnel::verbs::ossel::desk {

using tarnel::ossel::Commit;
using tarnel::ossel::Local;
using tarnel::ossel::Work;
using workspace::journal::Journal;

class Desk {
 public:
  Desk(Desk&&) noexcept = default;
  Desk& operator=(Desk&&) = delete;
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;
  ~Desk() = default;

  // Asks the server for the game's state and takes it as the seen state,
  // writing `.tarnel/seen` and moving `local.main` to the main commit it
  // names. False when the server cannot be reached (the handle is offline
  // from then on); the seen state is then left as it was.
  TarnelResult<bool> server_state();
  // As server_state, but an unreachable server is "Could not reach Tarnel.".
  TarnelResult<void> require_server();
  // Sends the request of the next server_state() now, for a command that
  // has work of its own to do first and asks the server nothing else
  // meanwhile (tolva_client/ahead.h).
  void send_state_ahead();

  // The commit record of the folder's tip.
  TarnelResult<Commit> head_commit();

  // Lays the version `root`, whose clash records are `clashes`, into the
  // folder, reporting the bytes fetched as progress, and always ends the
  // progress display afterwards.
  TarnelResult<void> lay_with_progress(const cas::Hash32& root,
                                       std::span<const tarnel::ossel::Clash> clashes);

  // Makes the journal and the local state durable, keeping the keep record
  // wide enough at every moment, clears the record of a lay, and logs the
  // operation under `verb`.
  TarnelResult<void> save_local_state(std::string_view verb);

  // The work of that name in the local state; "Nothing is known of ..."
  // when there is none.
  TarnelResult<const Work*> work_named(std::string_view name) const;
  TarnelResult<Work*> work_named_mut(std::string_view name);
  // Nothing when the folder is still on the work `name`; else the refusal
  // naming that work and the command that goes back to it.
  TarnelResult<void> back_to_work(std::string_view name) const;

  // The root of the tree the folder's files stand on.
  const cas::Hash32& standing() const { return journal.base(); }

  Journal journal;
  tolva_client::State seen;
  Local local;
  context::Context& context;
  tarnel::ossel::Ossel& ossel;

 private:
  friend TarnelResult<Desk> open_hosted_game(context::Context& context);
  Desk(context::Context& context, tarnel::ossel::Ossel& ossel, Journal journal, Local local,
       platform::FileLock busy, platform::FileLock store_hold);

  // Released in this order when the Desk is dropped: the busy lock first,
  // then the store's hold.
  platform::FileLock store_hold_;
  platform::FileLock busy_;
};

// The folder's piece of work in progress: none when the state names none,
// names one it has no record of, or names one that shipped whole (marked
// shipped and with no save since).
struct CurrentWork {
  std::string name;
  const Work* work;
};
std::optional<CurrentWork> current_work(const Local& local);

// Opens the context's folder as a hosted game for one operation: takes the
// busy lock (waiting while another operation holds it) and the store's
// hold, reads the local state and the journal, rolls back a lay that was
// cut short, keeps the keep record fresh and reads the seen state. A
// folder that is not a hosted game is refused before anything is locked.
TarnelResult<Desk> open_hosted_game(context::Context& context);

}  // namespace tarnel::verbs::ossel::desk
