/*
 * Gathers a hosted game's status into two records: Status, which is returned, and StatusWords,
 * which holds what only the printed text needs. The folder's own changes are read once, and the
 * team, lock, clash and presence steps all work from that one reading. A server that cannot be
 * reached is no error; the status then goes without teammates' presence. say_status comes last,
 * when both records are filled.
 */
#include "verbs/ossel/who/who.h"

#include <algorithm>

#include "ossel/combine/markers.h"
#include "ossel/joining.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/clash_kind.h"
#include "verbs/file_reads.h"
#include "verbs/ossel/desk/record.h"
#include "verbs/ossel/desk/ships.h"
#include "verbs/ossel/desk/unnamable.h"
#include "verbs/ossel/join/fill_rest.h"
#include "verbs/ossel/locks/server_locks.h"
#include "verbs/ossel/who/overlapping.h"
#include "verbs/ossel/who/recent_ships.h"
#include "verbs/ossel/who/team.h"
#include "verbs/signing.h"
#include "verbs/status_text.h"

namespace tarnel::verbs::ossel::who {

using tarnel::ossel::Commit;
namespace {

constexpr std::size_t kShipsShown = 5;
constexpr std::size_t kClashLinesShown = 4;

std::string name_here() {
  std::string kept = tolva_client::Keys::load().name;
  if (!kept.empty()) return kept;
  return user_name().value_or("You");
}

// A recorded clash still counts unless the person worked on its file: a
// file left as it was, or a text file that still has marker lines.
bool still_open(desk::Desk& desk, const tarnel::ossel::Clash& clash, const std::vector<std::string>& unsaved) {
  if (std::ranges::find(unsaved, clash.path) == unsaved.end()) return true;
  // Other kinds of clash have no marker lines to look for, so an unsaved change to the file is
  // enough to settle them.
  if (clash.kind != ClashKind::SameLines) return false;
  auto text = read_whole_file(desk.ossel.folder() / clash.path);
  // A file that cannot be read, for example because it was deleted, counts as worked on and so no
  // longer open.
  return text && tarnel::ossel::combine::scan_marker_lines(*text);
}

std::vector<std::string> clash_lines(context::Context& context, const std::vector<ConflictEntry>& clashes) {
  std::vector<std::string> lines{"  ! A clash is waiting to be sorted out. It cannot ship until it is, and " +
                                 context.cmd("save") + " keeps it meanwhile:"};
  for (const ConflictEntry& entry : clashes) {
    lines.push_back("      " + entry.path + ": " + std::string(clash_kind_words(entry.kind)));
    // Caps each file's lines, not the whole list: an entry with six lines shows its first four,
    // and one with two shows both.
    const std::size_t shown = std::min(entry.lines.size(), kClashLinesShown);
    for (std::size_t i = 0; i < shown; ++i) lines.push_back("        " + entry.lines[i]);
  }
  return lines;
}

// Teammates of other works editing, right now, what this folder has unsaved.
std::vector<EditingNow> editing_now(const std::vector<tolva_client::Presence>& presences,
                                    const tolva_client::Presence& here) {
  // Entries are not merged by author: someone present twice with overlapping files is listed
  // twice.
  std::vector<EditingNow> editing;
  for (const tolva_client::Presence& presence : presences) {
    std::vector<std::string> files = overlapping(here, presence);
    if (!files.empty()) editing.push_back({presence.author, std::move(files)});
  }
  return editing;
}

// Without a work in progress both records keep their defaults. The lock warnings and the presence
// filter in who read words.work, so this has to run before them.
void fill_work(Status& status, StatusWords& words, const std::optional<desk::CurrentWork>& work) {
  if (!work) return;
  words.in_progress = true;
  words.work = work->name;
  status.branch = work->name;
  status.title = work->work->title;
  status.agent = work->work->agent;
}

// The files a join cut short has not laid yet; none once it is done.
TarnelResult<std::optional<std::string>> still_joining(desk::Desk& desk) {
  // The mark is looked for first, so a folder without one never has its missing files counted. A
  // mark with nothing missing gives no warning either.
  if (!tarnel::ossel::joining_mark(desk.ossel.folder())) return std::nullopt;
  const std::uint64_t missing = TARNEL_TRY(join::still_missing(desk));
  if (missing == 0) return std::nullopt;
  return "Joining was cut short here, and " +
         text::plural_of(missing, "file of the game is", "files of the game are") +
         " not here yet. Lay them with " + desk.context.cmd("fill-in") + ".";
}

}  // namespace

TarnelResult<Status> who(context::Context& context) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  const bool reached = TARNEL_TRY(desk.server_state());
  Status status;
  StatusWords words;
  if (!reached) words.unreachable = "Tarnel";
  status.name = name_here();
  const MyWork my = TARNEL_TRY(mine(desk));
  status.team = team(desk, &my);
  status.locks = locks::all(desk.seen.locks);
  const std::optional<desk::CurrentWork> work = desk::current_work(desk.local);
  fill_work(status, words, work);
  status.changed = my.files;
  status.unsaved = my.unsaved;
  status.unsaved_count = my.unsaved.size();

  // Clashes are recorded in the head commit, which does not change while the person edits. That is
  // why each is checked against the unsaved files before it is listed.
  const Commit tip = TARNEL_TRY(desk.head_commit());
  for (const tarnel::ossel::Clash& clash : tip.clashes)
    if (still_open(desk, clash, my.unsaved)) status.clashes.push_back(desk::entry_of(clash));
  if (!tip.clashes.empty()) words.clash_lines = clash_lines(context, status.clashes);
  words.warnings = locks::warnings(desk.seen.locks, words.work, my.targets);
  // Goes in front of the lock warnings, while the line on unnamable files goes after them.
  if (auto joining = TARNEL_TRY(still_joining(desk))) words.warnings.insert(words.warnings.begin(), *joining);
  if (std::string line = desk::unnamable_line(desk.ossel.unnamable()); !line.empty())
    words.warnings.push_back(std::move(line));
  words.no_team = "No saved work from others.";

  if (reached) {
    // Presence on this folder's own work is left out, or the person could be listed as their own
    // teammate. With no work in progress, all of it is kept.
    for (const tolva_client::Presence& presence : desk.seen.presence)
      if (!words.work || presence.work != *words.work) status.presence.push_back(presence);
    // Made only to be compared with the others: it carries just the unsaved files and parts, and
    // is not added to the status.
    tolva_client::Presence here;
    here.unsaved_paths = my.unsaved;
    here.unsaved_nodes = my.unsaved_parts;
    words.editing = editing_now(status.presence, here);
  }
  status.ships = recent_ships(desk, kShipsShown);
  // A failure to list the ships since the base leaves an empty list, so it does not cost the
  // person the rest of the status.
  if (my.base != desk.local.main) status.behind = desk::ships_since(desk, my.base).value_or(std::vector<Pulled>{});
  status.online = reached;
  say_status(context, status, words);
  return status;
}

}  // namespace tarnel::verbs::ossel::who
