/*
 * Holds the table that describes the program's commands, and answers lookups in it and in a parsed
 * command line. A row of kCommands ties a name to its operand limits, help text, options and
 * runner and, where counts and options cannot state a rule, to a check over the whole Invocation.
 * find_command gives one row by exact name, and commands() gives them all in help order. The
 * tables are constants with static lifetime, so the views and pointers handed out hold for the
 * whole run.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/runners.h"

namespace tarnel::cli {
namespace {

// The ddc row sets own_options, so its arguments arrive as plain operands and these entries
// describe the options without parsing them. A change here needs the matching change where run_ddc
// reads its arguments. The trailing {}, true on --peer means no fixed choices, and repeats.
constexpr Flag kDdcFlags[] = {
    {"--port", 0, "<port>", "Port of this computer for the Unreal editor; 8577 unless given, 0 for any free one."},
    {"--unity-port", 0, "<port>", "Port of this computer for Unity; 8578 unless given, 0 for any free one."},
    {"--unity-namespace", 0, "<name>", "Keep Unity's items apart from other projects' under this name; \"default\" unless given."},
    {"--peer", 0, "<address:port>", "A computer of the same game to ask; may be given more than once.", {}, true},
    {"--patience", 0, "<seconds>", "How long to wait on the game's server, 1 to 60 seconds; 3 unless given."},
    {"--lan", 0, "[=<address>]", "Answer the computers of the game on the local network, from this address (every one unless given)."},
};

// The --keep entry below holds only a span over this array, so it must stay at namespace scope,
// where it lives as long as the table does.
constexpr std::array<std::string_view, 2> kSides = {"mine", "theirs"};

// Fields go by position: name, letter, value, help, choices, repeats. An empty value makes --force
// a switch, while --accept needs {} for its choices so that the true after it lands on repeats.
constexpr Flag kSaveFlags[] = {
    {"--message", 'm', "<text>", "What the save is about; names a new piece of work when none is in progress."},
    {"--keep", 0, "<side>",
     "While sorting out a clash, let mine or theirs win the clashing lines: of the files named, else of every "
     "clashing file.",
     kSides},
    {"--force", 0, {}, "Save files even when they look as if they should not be shared."},
    {"--accept", 0, "<file>", "Save this new file although it looks as if it should not be shared.", {}, true},
};

// Which of these may stand together is not visible in the entries: ship_or_release refuses --force
// without --release, and the options that shape a ship with it. --looked is accepted either way.
constexpr Flag kShipFlags[] = {
    {"--message", 'm', "<text>",
     "The ship's title, then paragraphs of description; names a new piece of work when the folder is on main."},
    {"--notes", 0, "<text>", "More description of the ship."},
    {"--pr", 0, {}, "Ship through a pull request on GitHub, although the project does not ask for one."},
    {"--unchecked", 0, {}, "Ship although some checks cannot run because their tool is not installed."},
    {"--looked", 0, {}, "A person has looked over this work that an agent made."},
    {"--release", 0, "<channel>",
     "Instead of shipping, build what main is and release it to players on this channel of a hosted game."},
    {"--force", 0, {}, "With --release, release files of the build although they look as if they hold passwords or keys."},
};

// undo_ship_or_release ties --looked to --release; --yes goes with every form of undo.
constexpr Flag kUndoFlags[] = {
    {"--yes", 0, {}, "Take the named ship back, or back out of the clash, or take the release back, without asking."},
    {"--release", 0, "<channel>",
     "Take the latest release of this channel back: the channel goes back to the build before, or down when it "
     "had none."},
    {"--looked", 0, {}, "With --release, a person has agreed to take back the release."},
};

constexpr Flag kUnlockFlags[] = {
    {"--yes", 0, {}, "Let go of a teammate's lock named by its id without asking."},
};

constexpr Flag kBringBackFlags[] = {
    {"--replace", 0, {}, "Replace the file's unsaved changes."},
};

constexpr Flag kJoinFlags[] = {
    {"--create", 0, {}, "Make the game when it does not exist yet, with this folder's files as its first version."},
    {"--accept", 0, "<file>", "Share this file although it looks as if it should not be shared.", {}, true},
};

constexpr Flag kMigrateFlags[] = {
    {"--yes", 0, {}, "Move the game without asking."},
    {"--create", 0, {}, "Make the game, and its team, on the server when they do not exist yet."},
};

constexpr Flag kInviteFlags[] = {
    {"--email", 0, "<address>", "Only the person signed in with this email can use the link."},
    {"--guest", 0, {}, "Let them into this game alone, not the whole team."},
};

// Only its presence matters: sign_in takes with_code when it is there and in_browser otherwise.
constexpr Flag kLoginFlags[] = {
    {"--code", 0, {}, "Sign in with a code typed on another computer or a phone, for a computer without a browser."},
};

constexpr Flag kPlayFlags[] = {
    {"--channel", 0, "<name>", "Play what is released on this channel instead of live."},
};

constexpr Flag kLogoutFlags[] = {
    {"--all", 0, {}, "Sign every computer of your account out of the server, not only this one."},
};

TarnelResult<void> files_only_with_keep(const Invocation& call) {
  // Naming no files is a plain save, and --keep without files is allowed too, as it then covers
  // every clashing file. Only files without --keep are refused, so "save a.txt" fails here while
  // "save --keep mine a.txt" passes.
  if (call.operands.empty() || call.has("--keep")) return {};
  return std::unexpected(TarnelError("Files named to save say which clashing files --keep decides, and no --keep was given.")
                             .hint("For example: tarnel save --keep mine assets/Jar.rbxm")
                             .hint("To save everything, name no files: tarnel save"));
}

// A work is named by one line; a name typed with a line break in it would
// lose everything after the break without a word.
TarnelResult<void> one_line_name(const Invocation& call) {
  // start takes any number of words, so each one is searched. A lone carriage return counts as a
  // break as much as a newline does.
  const bool broken = std::ranges::any_of(call.operands, [](const std::string& word) {
    return word.find_first_of("\n\r") != std::string::npos;
  });
  if (!broken) return {};
  return std::unexpected(
      TarnelError("A work's name is one line, and this one has a line break in it.")
          .hint("For example: tarnel start \"cookie jar\""));
}

// A release builds what main is: the words that shape a ship have nothing
// to say about it, and --force lets a build's files out, never a ship's.
TarnelResult<void> ship_or_release(const Invocation& call) {
  if (!call.has("--release")) {
    // Without --release this is an ordinary ship, and --force is the one option that has no
    // meaning there.
    if (!call.has("--force")) return {};
    return std::unexpected(TarnelError("--force goes with --release: it lets a build's files out.")
                               .hint("For example: tarnel ship --release beta --force"));
  }
  // Only the first option found is reported, in this order and not in the order typed: "ship
  // --release beta --pr --notes x" complains of --notes. --looked and --force are left out because
  // a release accepts both. A new option that only shapes a ship belongs in this list.
  for (std::string_view flag : {"--message", "--notes", "--pr", "--unchecked"}) {
    if (!call.has(flag)) continue;
    return std::unexpected(TarnelError(std::string(flag) + " shapes a ship, and --release ships nothing.")
                               .hint("A release is always of what main is: ship first, then tarnel ship --release <channel>"));
  }
  return {};
}

// Taking a release back names the channel, never a ship or a clash.
TarnelResult<void> undo_ship_or_release(const Invocation& call) {
  // The table allows one operand, for a ship or a clash, and cannot say that it excludes
  // --release. So "undo 12" and "undo --release beta" pass, but "undo --release beta 12" stops
  // here.
  if (call.has("--release") && !call.operands.empty()) {
    return std::unexpected(TarnelError("--release takes back a channel's release, and names no ship or clash.")
                               .hint("For example: tarnel undo --release beta"));
  }
  if (!call.has("--release") && call.has("--looked")) {
    return std::unexpected(TarnelError("--looked goes with --release.")
                               .hint("For example: tarnel undo --release beta --looked --yes"));
  }
  return {};
}

// The team command's own words: nothing, or one of three changes with what
// it needs.
TarnelResult<void> team_words(const Invocation& call) {
  const std::vector<std::string>& words = call.operands;
  if (words.empty()) return {};
  // The first word exists, since the empty case has returned above.
  const std::string& change = words[0];
  if (change == "role" && words.size() != 3) {
    return std::unexpected(TarnelError("Say whose role to change, and to what.")
                               .hint("For example: tarnel team role sam@example.com maker"));
  }
  if (change == "remove" && words.size() != 2) {
    return std::unexpected(TarnelError("Say whom to take out of the team.")
                               .hint("For example: tarnel team remove sam@example.com"));
  }
  if (change == "cancel" && words.size() != 2) {
    return std::unexpected(TarnelError("Say which invitation to take back, by the id that tarnel team shows."));
  }
  // A known change gets this far only with the right number of words; what falls through is an
  // unknown first word. A new change needs its count above, its name here and its form in the hint
  // below.
  if (change == "role" || change == "remove" || change == "cancel") return {};
  return std::unexpected(
      TarnelError("\"" + change + "\" is not something tarnel team does.")
          .hint("It shows the team, or changes it: tarnel team role <who> <role>, tarnel team remove <who>, "
                "tarnel team cancel <id>"));
}

// Fields go by position as in Command: name, operands, least, most, missing, summary, flags, run,
// check, own_options. The order of rows is the order of help. Rows with a least of 0 leave missing
// empty, since too few cannot happen. ddc and bridge write nullptr for the check to reach
// own_options, and take any number of operands because their options are counted among them.
constexpr Command kCommands[] = {
    {"who", {}, 0, 0, {},
     "Show where this folder and the team stand: your work, what is unsaved, clashes, holds and teammates' work.",
     {}, run_who},
    {"save", "[<file>...]", 0, kAnyNumber, {},
     "Save everything that changed here on your piece of work, bring in the latest, and back it up.", kSaveFlags,
     run_save, files_only_with_keep},
    {"catch-up", {}, 0, 0, {}, "Bring in what teammates have shipped to main.", {}, run_catch_up},
    {"ship", {}, 0, 0, {}, "Put your finished piece of work onto main, for the whole team; or release a build of main to players.",
     kShipFlags, run_ship, ship_or_release},
    {"start", "<name>", 1, kAnyNumber, "Give the work a short name.", "Begin a new piece of work, or pick one back up by its name.", {}, run_start,
     one_line_name},
    {"undo", "[<ship> | clash]", 0, 1, {},
     "Take a ship back off main (the latest, or one named by its number or id), back out of a clash, or take a "
     "release back.",
     kUndoFlags, run_undo, undo_ship_or_release},
    {"lock", "<file>...", 1, kAnyNumber, "Say which files to hold.",
     "Hold files, or parts of scenes in a hosted game (file#part), so that no other work ships changes to them.", {},
     run_lock},
    {"unlock", "<file or id>...", 0, kAnyNumber, {}, "Let go of held files.", kUnlockFlags, run_unlock},
    {"team", "[role <who> <role> | remove <who> | cancel <id>]", 0, 3, {},
     "Show who is in the team of a hosted game; give somebody another role, take somebody out, or take an "
     "invitation back.",
     {}, run_team, team_words},
    {"history", "<file>", 1, 1, "Say which file's history to show.", "List the versions of a file.", {}, run_history},
    {"compare", "[<file> [<version> [<version>]]]", 0, 3, {},
     "Compare versions line by line: with no file, every file your work changes; with a file alone, what your "
     "work changes in it; with one version, that version and the folder; with two, the two.",
     {}, run_compare},
    {"read", "<file> [<version>]", 1, 2, "Say which file to read.",
     "Write a version of a file to standard output, fetching a large file's content when needed; the folder's "
     "own without a version.",
     {}, run_read},
    {"bring-back", "<file> <version>", 2, 2, "Say which file to bring back, and which version of it.",
     "Put an older version of a file back into the folder, as an unsaved change.", kBringBackFlags,
     run_bring_back},
    {"pin", "[<version>]", 0, 1, {},
     "Record in .tarnel-version which version of Tarnel this game uses: the one given, else this one.", {},
     run_pin},
    {"join", "<link> [<folder>]", 1, 2, "Say which game to join: the link a teammate sent.",
     "Join a game on Tarnel Ossel in a folder of its own (the current one without a folder), or begin it with "
     "the folder's files.",
     kJoinFlags, run_join},
    {"fill-in", {}, 0, 0, {},
     "Put in place the files the folder still lacks: the rest of a hosted game after a join cut short, or "
     "the large files of one kept in git.",
     {}, run_fill_in},
    {"migrate-ossel", "<link>", 1, 1, "Say which game to move to: its link.",
     "Move this game from git onto Tarnel Ossel with its whole history, its work in progress and what is "
     "held; nothing on GitHub is changed.",
     kMigrateFlags, run_migrate_ossel},
    {"invite", "[<role>]", 0, 1, {}, "Make a link that lets one person into the team, as a maker unless a role is given.",
     kInviteFlags, run_invite},
    {"play", "<game> [-- <args>...]", 1, kAnyNumber, "Say which game to play.",
     "Play a released build of a game: fetch what this computer lacks, then start it.", kPlayFlags, run_play},
    {"login", "[<server>]", 0, 1, {},
     "Sign this computer in to Tarnel in the browser: to the server given, else the game's, else the usual one.",
     kLoginFlags, run_login},
    {"logout", "[<server>]", 0, 1, {}, "Sign this computer out of Tarnel.", kLogoutFlags, run_logout},
    {"whoami", {}, 0, 0, {}, "Say who this computer is signed in as on each server, with their teams.", {},
     run_whoami},
    {"mcp", {}, 0, 0, {},
     "Serve the game's operations as tools to an AI agent, over the Model Context Protocol on standard input and "
     "output.",
     {}, run_mcp},
    {"ddc", {}, 0, kAnyNumber, {},
     "Keep what the Unreal editor and Unity make of the game's files on this computer, and share it with the team.",
     kDdcFlags, run_ddc, nullptr, true},
    {"bridge", "on | off | mirror <address>", 0, kAnyNumber, {},
     "Keep a git view of a hosted game for editors, or mirror it to a git address.", {}, run_bridge, nullptr, true},
};

}  // namespace

std::optional<std::string> Invocation::value(std::string_view flag) const {
  auto found = flags.find(flag);
  // The last value given wins: after "--message a --message b" this gives "b". A switch that was
  // given holds one empty value, so it yields an empty string and not nullopt; use has() to ask
  // about switches. The test for an empty list keeps back() from being called on nothing.
  if (found == flags.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> Invocation::values(std::string_view flag) const {
  auto found = flags.find(flag);
  // For options that repeat, such as --accept: every value held, as a copy, or an empty list when
  // the option was not given.
  return found == flags.end() ? std::vector<std::string>{} : found->second;
}

std::span<const Command> commands() { return kCommands; }

const Command* find_command(std::string_view name) {
  // Compares whole names, case included, so "sav" finds nothing and the caller must handle
  // nullptr. Were two rows to share a name, the first would hide the second. The pointer is into
  // kCommands itself, so nobody has to free it.
  auto found = std::ranges::find(kCommands, name, &Command::name);
  return found == std::end(kCommands) ? nullptr : &*found;
}

}  // namespace tarnel::cli
