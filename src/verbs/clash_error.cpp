/*
 * Words a clash for the people and agents who must settle it. conflict_error serves git-kept
 * games: it builds one line per entry, sorts the paths into those without lines to fix and those
 * already begun, and picks the hints for the caller's mode. The hosted functions share
 * hosted_clash_hints, whether the clash refuses a ship or is only told after a save. The entries
 * also travel as data on both errors, so a caller need not read them out of the message.
 */
#include "verbs/clash_error.h"

#include <algorithm>

#include "json/json.h"
#include "text/text.h"
#include "tree/uncombinable.h"
#include "verbs/clash_kind.h"
#include "verbs/file_reads.h"
#include "verbs/wording.h"

namespace tarnel::verbs {
namespace {

// Line numbers named before the rest become "and further down".
constexpr std::size_t kNamedDividers = 5;
constexpr std::size_t kShownParts = 6;

// Names the author of the newest commit on main's side that touched the path. The range needs
// MERGE_HEAD, so it gives a name only while a merge is in progress. A failed or empty answer
// yields an empty string, and the line goes without the name rather than the whole report failing.
std::string their_side(context::Context& context, const std::string& path) {
  auto author = context.git.try_some({"log", "-1", "--format=%an", "HEAD..MERGE_HEAD", "--", path});
  if (!author || !*author) return {};
  return " (their side: " + **author + ")";
}

std::string entry_line(context::Context& context, const ConflictEntry& entry) {
  // Stray dividers take the place of the clash kind, since they are what is left to fix. Git is
  // asked for the author only in the other case, once per entry.
  if (entry.dividers) return "    " + entry.path + ": " + divider_words(*entry.dividers, entry.own_dividers);
  return "    " + entry.path + ": " + std::string(clash_kind_words(entry.kind)) + their_side(context, entry.path);
}

std::vector<std::string> agent_hints(const std::vector<std::string>& whole, const std::vector<std::string>& begun,
                                     std::string_view side) {
  std::vector<std::string> hints = {
      "Nothing is lost: the work is saved and the combine is paused. Mine = this branch, theirs = main.",
      "For each file with <<<<<<< ======= >>>>>>> markers: edit it so that both people's intent survives and the "
      "markers are gone, then call the \"save\" tool again.",
  };
  // One file without lines to fix is enough to choose the first wording, even when other files in
  // the clash do have marked lines.
  if (!whole.empty()) {
    hints.push_back("No lines to fix in " + text::file_list(whole, kNamedFiles) +
                    ": call \"save\" with keep: \"mine\" or \"theirs\" and files: [...] to take that side's whole "
                    "file, or replace the file yourself. Ask the user which version to keep.");
  } else {
    hints.push_back("To let one side win the clashing lines instead, call \"save\" with keep: \"mine\" or "
                    "\"theirs\" (optionally files: [...]). Everything else either side changed in the file is "
                    "kept. Ask the user first if it is not obvious.");
  }
  hints.push_back("keep without files leaves alone every file changed since the clash began; a file named in "
                  "files is overwritten.");
  if (!begun.empty()) {
    // The names are given as a JSON array, so that quotes and backslashes in them are escaped and
    // the agent can pass the list on as the files argument.
    Json::Array names;
    for (const std::string& path : begun) names.emplace_back(path);
    hints.push_back("Already begun, so keep left " + std::string(begun.size() == 1 ? "it" : "them") + " alone: " +
                    text::file_list(begun, kNamedFiles) + ". Finish editing, or overwrite with keep: \"" +
                    std::string(side) + "\", files: " + Json::array(std::move(names)).to_string() + ".");
  }
  hints.push_back("To back out and leave the branch as it was, call the \"undo\" tool.");
  return hints;
}

std::vector<std::string> person_hints(const std::vector<std::string>& whole, const std::vector<std::string>& begun,
                                      std::string_view side) {
  std::vector<std::string> hints = {
      "Nothing is lost: your work is saved. Pick one way to finish:",
      "  1. Open each file and find the lines marked <<<<<<<, ======= and >>>>>>>. Your version is",
      "     between the first two, your teammate's between the last two. Keep what should stay,",
      "     delete all three marker lines, then run: tarnel save",
      "  2. Let one side win the clashing lines: tarnel save --keep mine     (or --keep theirs)",
      "     Everything else either of you changed is kept, and so are files you have already sorted out.",
      "     Add file names to pick for those files only.",
      "  3. Back out for now: tarnel undo",
  };
  if (!whole.empty()) {
    hints.push_back("No lines to fix in " + text::file_list(whole, kNamedFiles) +
                    ": pick a whole version with --keep, or replace the file yourself and save.");
  }
  if (!begun.empty()) {
    // The command lists every begun file, while the sentence before it goes through file_list with
    // its limit. The names follow "--", so one that starts with a dash is not taken for an option.
    std::string quoted;
    for (const std::string& path : begun) quoted += (quoted.empty() ? "" : " ") + quote_if_spaced(path);
    hints.push_back("You had already begun on " + text::file_list(begun, kNamedFiles) + ", so --keep left " +
                    std::string(begun.size() == 1 ? "it" : "them") +
                    " alone. To have --keep decide anyway, dropping what you did there: tarnel save --keep " +
                    std::string(side) + " -- " + quoted);
  }
  return hints;
}

// The window's clash section has a button for each way on, so its words
// name the buttons.
std::vector<std::string> window_hints(const std::vector<std::string>& whole,
                                      const std::vector<std::string>& begun) {
  std::vector<std::string> hints = {
      "Nothing is lost: your work is saved. Pick one way to finish:",
      "  1. Open each file and find the lines marked <<<<<<<, ======= and >>>>>>>. Your version is",
      "     between the first two, your teammate's between the last two. Keep what should stay,",
      "     delete all three marker lines, then press I fixed it: save",
      "  2. Let one side win the clashing lines: Keep mine (or Keep theirs)",
      "     Everything else either of you changed is kept, and so are files you have already "
      "sorted out.",
      "  3. Back out for now: Back out",
  };
  if (!whole.empty()) {
    hints.push_back("No lines to fix in " + text::file_list(whole, kNamedFiles) +
                    ": keep a whole version, or replace the file yourself and save.");
  }
  // The side is not needed here, as in the other two wordings, because no command to overwrite the
  // begun files is offered.
  if (!begun.empty()) {
    hints.push_back("You had already begun on " + text::file_list(begun, kNamedFiles) +
                    ", so keeping a side left " + std::string(begun.size() == 1 ? "it" : "them") +
                    " alone.");
  }
  return hints;
}

// Each line starts with its own line break, so the result can follow directly after the colon of a
// heading.
std::string entry_lines(const std::vector<ConflictEntry>& entries) {
  std::string lines;
  for (const ConflictEntry& entry : entries) {
    lines += "\n    " + entry.path + ": " + std::string(clash_kind_words(entry.kind));
  }
  return lines;
}

}  // namespace

// Tells where ======= lines remain, and how many come from the clash when the file had some of its
// own. With dividers 12 and 40 and own 0, both lines are named for deletion. With dividers 5, 30
// and 48 and own 1, it says that 2 lines from the clash are still there and names all three
// places, since it cannot tell which of them is the file's own.
std::string divider_words(const std::vector<std::uint64_t>& dividers, std::uint64_t own) {
  std::size_t n = dividers.size();
  std::vector<std::string> numbers;
  for (std::size_t i = 0; i < n && i < kNamedDividers; ++i) numbers.push_back(std::to_string(dividers[i]));
  std::string where = std::string(n == 1 ? "line" : "lines") + " " + text::and_list(numbers) +
                      (n > kNamedDividers ? " and further down" : "");
  if (own == 0) {
    if (n == 1) return "the ======= line that sat between the two versions is still there, on " + where + ". Delete that line too.";
    return "the ======= lines that sat between the two versions are still there, on " + where +
           ". Delete those lines too.";
  }
  // The counts are unsigned, so a plain subtraction would wrap to a huge number if the user had
  // removed some of the file's own lines. With 1 found and 2 of its own, this gives 0.
  std::uint64_t left = n > own ? n - own : 0;
  return std::to_string(left) + (left == 1 ? " ======= line" : " ======= lines") + " from the clash " +
         (left == 1 ? "is" : "are") + " still there. The file had " + (own == 1 ? "one" : std::to_string(own)) +
         " of its own already, so look at " + where + ".";
}

TarnelError conflict_error(context::Context& context, const std::vector<ConflictEntry>& entries, bool settling,
                           const std::optional<std::string>& keep) {
  // settling changes only this heading; the entry lines and hints are made the same way for a new
  // clash and a continued one.
  std::string head = settling ? std::to_string(entries.size()) + (entries.size() == 1 ? " file is" : " files are") +
                                    " still clashing:"
                              : "Your changes clash with a teammate's in " + text::plural(entries.size(), "file") + ":";
  std::string message = head;
  std::vector<std::string> whole, begun;
  for (const ConflictEntry& entry : entries) {
    message += "\n" + entry_line(context, entry);
    // Every kind but SameLines has no marked lines to edit, so the hints must offer whole versions
    // for it. A path can be in both lists when it was also begun.
    if (entry.kind != ClashKind::SameLines) whole.push_back(entry.path);
    if (entry.begun) begun.push_back(entry.path);
  }
  // The side is used only in the hints about begun files, to spell out how to repeat the same
  // choice over them.
  std::string_view side = keep && *keep == "theirs" ? "theirs" : "mine";
  std::vector<std::string> hints =
      context.mode == context::Mode::Agent    ? agent_hints(whole, begun, side)
      : context.mode == context::Mode::Window ? window_hints(whole, begun)
                                              : person_hints(whole, begun, side);
  return TarnelError(std::move(message)).hints(hints).data(error_data::Clashes{entries}).kind(ErrorKind::Clashing);
}

std::vector<std::string> hosted_clash_hints(context::Context& context, const std::vector<ConflictEntry>& entries) {
  std::vector<std::string> whole;
  for (const ConflictEntry& entry : entries) {
    if (entry.kind != ClashKind::SameLines) whole.push_back(entry.path);
  }
  // True when no entry has marked lines, and the advice to edit markers is then left out. With
  // three entries of which two are whole it is false, and that advice stays for the third.
  bool no_lines = whole.size() == entries.size();
  std::vector<std::string> hints;
  if (context.mode == context::Mode::Agent) {
    hints.push_back("Nothing is lost and nothing is held up: the work is saved and backed up with the clash in it. "
                    "It cannot ship until the clash is sorted out. Mine = this work, theirs = main.");
    if (!no_lines) {
      hints.push_back("For each file with <<<<<<< ======= >>>>>>> markers: edit it so that both people's intent "
                      "survives and the markers are gone, then call the \"save\" tool again.");
    }
    hints.push_back("To let one side win where the two clash, call \"save\" with keep: \"mine\" or \"theirs\" "
                    "(optionally files: [...]). Everything else either side changed is kept. Ask the user first if "
                    "it is not obvious.");
    if (!whole.empty()) {
      hints.push_back("No lines to fix in " + text::file_list(whole, kNamedFiles) +
                      ": keep a side of it, or replace the file yourself and save.");
    }
    hints.push_back("To back out of the clash for now, call the \"undo\" tool.");
    // Agents get their full set of hints here; what follows is for a person at the command line or
    // in the window.
    return hints;
  }
  hints.push_back("It is saved and backed up as it is, and it cannot ship until the clash is sorted out:");
  if (!no_lines) hints.push_back("Fix the lines marked <<<<<<<, ======= and >>>>>>>, delete the marker lines, and save.");
  // The window keeps a side with its own buttons, not an option.
  const std::string keep =
      context.mode == context::Mode::Window
          ? std::string("Keep mine (or Keep theirs)")
          : context.cmd("save", "--keep mine", "keep: \"mine\"") + "  (or --keep theirs)";
  // "Or let" fits only after the hint on fixing lines; without that hint this is the first way
  // offered.
  hints.push_back(std::string(no_lines ? "Let" : "Or let") +
                  " one side win where the two clash: " + keep);
  hints.push_back("Or back out for now: " + context.cmd("undo"));
  return hints;
}

TarnelError hosted_clash_error(context::Context& context, const std::vector<ConflictEntry>& entries,
                               std::string_view lead) {
  std::string message = std::string(lead) + ": your changes clash with a teammate's in " +
                        text::plural(entries.size(), "file") + ":" + entry_lines(entries);
  return TarnelError(std::move(message))
      .hints(hosted_clash_hints(context, entries))
      .data(error_data::Clashes{entries})
      .kind(ErrorKind::Clashing);
}

void say_clashes(context::Context& context, const std::vector<ConflictEntry>& entries) {
  // Nothing is said without clashes, so a save can call this whatever its outcome.
  if (entries.empty()) return;
  context.out("! Your changes clash with a teammate's in " + text::plural(entries.size(), "file") + ":");
  for (const ConflictEntry& entry : entries) {
    context.out("    " + entry.path + ": " + std::string(clash_kind_words(entry.kind)));
    // Nine parts show as six lines and then "and 3 more".
    for (std::size_t i = 0; i < entry.lines.size() && i < kShownParts; ++i) context.out("      " + entry.lines[i]);
    if (entry.lines.size() > kShownParts) {
      context.out("      and " + std::to_string(entry.lines.size() - kShownParts) + " more");
    }
  }
  for (const std::string& hint : hosted_clash_hints(context, entries)) context.out("  " + hint);
}

// Builds one sentence from what was settled. kept holds the files where a side was chosen,
// combined those among them where only the clashing places took that side, and left_alone those
// the user sorted out. For example, with keep "mine", kept a.txt, left_alone b.txt and nothing
// still clashing, it reads "Clash sorted out: kept your version of a.txt; b.txt stays as you left
// it."
std::optional<std::string> hosted_clash_summary(const HostedSettling& settling) {
  if (!settling.settled_any) return std::nullopt;
  std::string head = settling.still_clashing > 0 ? "Some of the clash is sorted out" : "Clash sorted out";
  // No side was chosen for any file, so there is no "kept" part, only the files the user settled
  // by hand, if there are any.
  if (settling.kept.empty()) {
    if (settling.left_alone.empty()) return head + ".";
    return head + ": " + text::file_list(settling.left_alone, kNamedFiles) + ".";
  }
  // An unset keep compares unequal to "theirs" and so reads as the user's own side.
  std::string who = settling.keep == "theirs" ? "your teammate's" : "your";
  std::vector<std::string> whole;
  // What was kept but not combined was taken as a whole file. With kept a, b and c and combined b,
  // this leaves a and c, in their order in kept.
  for (const std::string& path : settling.kept) {
    if (std::find(settling.combined.begin(), settling.combined.end(), path) == settling.combined.end()) {
      whole.push_back(path);
    }
  }
  std::vector<std::string> parts;
  if (!settling.combined.empty()) {
    parts.push_back("kept " + who + " side where the two clashed in " + text::file_list(settling.combined, kNamedFiles) +
                    ", and everything else from both of you");
  }
  if (!whole.empty()) parts.push_back("kept " + who + " version of " + text::file_list(whole, kNamedFiles));
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
  std::string rest;
  if (settling.left_alone.size() == 1) rest = "; " + settling.left_alone.front() + " stays as you left it";
  if (settling.left_alone.size() > 1) rest = "; " + text::file_list(settling.left_alone, kNamedFiles) + " stay as you left them";
  return head + ": " + joined + rest + ".";
}

// The path is checked first, so a kind that is never combined is turned away whatever its bytes
// are. The NUL search looks at the start only: a shorter file is searched whole, and a NUL further
// on does not stop the file from counting as text.
std::optional<std::string> text_for_settling(std::string_view path, std::string bytes) {
  if (tree::is_uncombinable_kind(path)) return std::nullopt;
  if (std::string_view(bytes).substr(0, kFirstBytes).find('\0') != std::string_view::npos) return std::nullopt;
  return bytes;
}

}  // namespace tarnel::verbs
