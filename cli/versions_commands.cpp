// The versions of one file: history, compare, read and bring-back.

#include <string>
#include <vector>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "cli/typed_path.h"
#include "context/shell_words.h"
#include "json/json.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/versions/bring_back.h"
#include "verbs/versions/compare.h"
#include "verbs/versions/content.h"
#include "verbs/versions/history.h"

namespace tarnel::cli {
namespace {

namespace versions = verbs::versions;
using versions::VersionKind;

// Each word is padded to eight columns so that the titles after it line up. Unsaved leaves the
// switch for the last return, which also gives a value should the kind match no case.
std::string_view kind_word(VersionKind kind) {
  switch (kind) {
    case VersionKind::Saved:
      return "saved   ";
    case VersionKind::Teammate:
      return "teammate";
    case VersionKind::Shipped:
      return "shipped ";
    case VersionKind::Unsaved:
      break;
  }
  return "unsaved ";
}

std::string version_line(const versions::Version& version) {
  // Changes not saved yet have no id to show; seven blanks fill its column.
  std::string id = version.kind == VersionKind::Unsaved ? std::string(7, ' ') : version.short_id;
  std::string title = version.kind == VersionKind::Unsaved ? "Changes not saved yet" : version.title;
  std::string line = "  " + id + "  " + std::string(kind_word(version.kind)) + "  " + title + " (" + version.author;
  // A time of zero or less counts as unknown and is left out, rather than shown as an age counted
  // from the epoch.
  if (version.when > 0) line += ", " + text::ago(version.when);
  line += ")";
  if (version.work) line += " · work " + *version.work;
  if (version.agent) line += " · made by " + *version.agent;
  if (version.deleted) line += " · deleted";
  if (version.in_folder) line += " · in the folder";
  return line;
}

// A mistyped path has no versions and compares the same as anything
// absent; only a file in the folder may have no versions yet.
TarnelResult<void> refuse_if_nothing(context::Context& game, const std::string& path,
                                     const std::optional<versions::History>& known = std::nullopt) {
  // A file present in the folder passes at once, without its history being read.
  if (platform::status_no_follow(game.folder / path)) return {};
  // A caller that already has the history hands it in, which spares a second read; the lookup runs
  // only when `known` is empty.
  const versions::History history = known ? *known : TARNEL_TRY(versions::history(game, path));
  if (!history.versions.empty()) return {};
  return std::unexpected(
      TarnelError("There is no file " + path + " in the game folder, and none in its history.")
          .hint("A path is read from the folder you are in."));
}

bool same(const versions::Compared& compared) {
  return std::holds_alternative<versions::compared::Same>(compared);
}

// Bringing a version of the file back, in the caller's words: the command
// line with the file as typed, or the tool with its arguments. `version` is
// a word as it is ("<id>") on the command line, a text for the tool.
std::string bring_back_words(const context::Context& game, const std::string& typed, const std::string& version,
                             bool replace) {
  // An agent is told which tool and arguments to use. Writing them as JSON texts quotes and
  // escapes them, so a quote inside a file name does not end the argument early.
  if (game.mode == context::Mode::Agent) {
    return "the \"bring_back\" tool with file: " + Json(typed).to_string() + ", version: " + Json(version).to_string() +
           (replace ? ", replace: true" : "");
  }
  // The "--" ends the options, so a file called "-old.lua" is read as a name and not as a flag.
  // That is why --replace has to stand before it.
  return "tarnel bring-back " + std::string(replace ? "--replace " : "") + "-- " + context::shell_word(typed) + " " +
         (version == "<id>" ? version : context::shell_word(version));
}

// The hint names the file as typed, which is what names it from the folder
// the command runs in.
TarnelResult<void> show_history(context::Context& game, const std::string& typed) {
  // Two names are kept apart from here on: `path`, from the top of the game, for the operations
  // and messages, and `typed` for the hint.
  const std::string path = from_here(game, typed);
  versions::History history = TARNEL_TRY(versions::history(game, path));
  // An empty history has two meanings. Either the file is not in the folder, and refuse_if_nothing
  // returns an error that ends the method, or it is there and simply has no versions yet.
  if (history.versions.empty()) {
    TARNEL_TRY(refuse_if_nothing(game, path, history));
    game.out("• " + path + " has no versions yet.");
    return {};
  }
  game.out("Versions of " + path + ", newest first:");
  for (const versions::Version& version : history.versions) game.out(version_line(version));
  game.out("Bring one back with: " + bring_back_words(game, typed, "<id>", false));
  return {};
}

// A side has three states: unset means no file at all, an empty text means the file as it is in
// the folder, and anything else is printed as the version's name.
std::string side_name(const versions::Side& side) {
  if (!side) return "nothing";
  return side->empty() ? "the folder" : *side;
}

void show_compared(context::Context& game, const std::string& path, const versions::Side& first,
                   const versions::Side& second, const versions::Compared& compared) {
  // Each outcome needs its own branch above the last one: std::get there throws for anything but a
  // Diff, so a new alternative of the variant must be handled before it.
  if (const auto* unreadable = std::get_if<versions::compared::Unreadable>(&compared)) {
    game.out("! " + unreadable->why);
  } else if (same(compared)) {
    game.out("• " + path + ": no lines differ.");
  } else if (std::holds_alternative<versions::compared::NotText>(compared)) {
    game.out("• " + path + " is not compared line by line: it is not text, or it is too large.");
  } else {
    game.out("--- " + path + " (" + side_name(first) + ")");
    game.out("+++ " + path + " (" + side_name(second) + ")");
    std::string_view text = std::get<versions::compared::Diff>(compared).text;
    // The final newline is dropped so that splitting does not end in an extra blank line:
    // "+a\n-b\n" prints two lines, not three.
    if (text.ends_with('\n')) text.remove_suffix(1);
    for (std::string_view line : text::split(text, '\n')) game.out(line);
  }
}

// The number of operands picks the comparison: none for all of the work, one for that file since
// the work began, two for a version against the folder, three for one version against another.
TarnelResult<void> compare_in(context::Context& game, const std::vector<std::string>& operands) {
  if (operands.size() >= 2) {
    const std::string path = from_here(game, operands[0]);
    versions::Side first = TARNEL_TRY(versions::as_listed(game, path, operands[1]));
    // Without a third operand the second side is an empty text, which stands for the folder.
    versions::Side second = operands.size() == 3 ? TARNEL_TRY(versions::as_listed(game, path, operands[2])) : std::string();
    versions::Compared compared = TARNEL_TRY(versions::compare(game, path, first, second));
    // Asked only when the sides are the same, since a difference already proves that the file
    // exists on one of them.
    if (same(compared)) TARNEL_TRY(refuse_if_nothing(game, path));
    // Named as typed, not as the version they were found to be.
    show_compared(game, path, operands[1], operands.size() == 3 ? operands[2] : std::string(), compared);
    return {};
  }
  std::vector<versions::Changed> changed;
  if (operands.empty()) {
    changed = TARNEL_TRY(versions::compare_my_work(game));
  } else {
    changed = TARNEL_TRY(versions::compare_work(game, from_here(game, operands)));
    // All results are checked before the first is shown, so a refusal does not come after part of
    // a report.
    for (const versions::Changed& one : changed) {
      if (same(one.compared)) TARNEL_TRY(refuse_if_nothing(game, one.path));
    }
  }
  if (changed.empty()) game.out("• Your work changes no files.");
  for (const versions::Changed& one : changed) {
    // The empty second side makes the header read "(the folder)".
    show_compared(game, one.path, std::string("where your work began"), std::string(), one.compared);
  }
  return {};
}

// Gives the file's bytes in one version, or in the folder when the version is empty. The typed
// word is first resolved by as_listed, and an unknown version is refused before the download, so
// the errors below can only be about the file.
TarnelResult<std::string> version_bytes(context::Context& game, const std::string& path, const std::string& typed) {
  const std::string version = TARNEL_TRY(versions::as_listed(game, path, typed));
  TARNEL_TRY(versions::refuse_unknown_version(game, version));
  auto content = TARNEL_TRY(versions::download(game, version, path));
  // Both messages mean that no content was found; the version decides which is true. An empty one
  // can only be missing from the folder, while a named one may predate the file or have deleted
  // it.
  if (!content && version.empty()) return std::unexpected(TarnelError("There is no file " + path + " in the game folder."));
  if (!content) {
    return std::unexpected(
        TarnelError("That version has no " + path + ": the file was deleted in it, or not made yet."));
  }
  return versions::read(game, content->place);
}

// Reports its own result, because one kind of error needs a further hint before it is shown.
Exit bring_back_in(context::Context& game, const Invocation& call, Terminal& terminal) {
  const std::string& typed = call.operands[0];
  versions::BringBack request{from_here(game, typed), call.operands[1], call.has("--replace")};
  auto listed = versions::as_listed(game, request.path, request.version);
  if (!listed) return finish(terminal, listed);
  // The operation gets the resolved version, while the hint below repeats what the person typed.
  request.version = *listed;
  auto brought = versions::bring_back(game, request);
  // Success and every other error end here. Only unsaved changes in the way go on, since that is
  // the refusal --replace can answer.
  if (brought || brought.error().kind() != ErrorKind::UnsavedInTheWay) return finish(terminal, brought);
  // The same command again with --replace added, ready to be copied. It is built from the typed
  // file and version, so it works from the folder the person is in.
  TarnelError refusal =
      std::move(brought.error())
          .hint("Or replace them: " + bring_back_words(game, typed, call.operands[1], true));
  terminal.complain(refusal);
  return Exit::Failed;
}

}  // namespace

Exit run_history(const Invocation& call, Terminal& terminal) {
  return in_any_game(terminal, [&](context::Context& game) { return show_history(game, call.operands[0]); });
}

Exit run_compare(const Invocation& call, Terminal& terminal) {
  return in_any_game(terminal, [&](context::Context& game) { return compare_in(game, call.operands); });
}

Exit run_read(const Invocation& call, Terminal& terminal) {
  // Without a second operand the version is empty, which reads the file from the folder.
  std::string version = call.operands.size() > 1 ? call.operands[1] : std::string();
  return in_any_game(terminal, [&](context::Context& game) -> TarnelResult<void> {
    // All the bytes are in hand before any are written, so a failure leaves standard output empty.
    // They go out raw because the text clean-up and added newline of a said line would change the
    // file's content.
    std::string bytes = TARNEL_TRY(version_bytes(game, from_here(game, call.operands[0]), version));
    terminal.write_raw(bytes);
    return {};
  });
}

Exit run_bring_back(const Invocation& call, Terminal& terminal) {
  // Opens the context itself, so that bring_back_in can choose how the outcome is reported; a
  // failed open still goes through finish.
  auto game = context::Context::open(terminal.setup());
  if (!game) return finish(terminal, game);
  return bring_back_in(*game, call, terminal);
}

}  // namespace tarnel::cli
