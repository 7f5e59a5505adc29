/*
 * Offers commands of the command line as tools an agent can call, by turning each call into the
 * Invocation its runner would get from the parser. The tables describe the tools; agent_tools
 * joins each entry to its command and gives it a callback into run_tool. There a call is checked
 * against the rules between arguments, run with a Terminal that writes into a Capture, and its
 * result built from what the Capture then holds. Progress, cancelling and questions to a person
 * travel through that same Capture while the command runs.
 */
#include "cli/mcp_tools.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "mcp/result.h"
#include "cli/command.h"
#include "cli/progress_line.h"
#include "cli/read_part.h"
#include "cli/terminal.h"
#include "text/text.h"

namespace tarnel::cli {
namespace {

using mcp::ArgSpec;
using mcp::ArgType;

constexpr std::array<std::string_view, 2> kSides = {"mine", "theirs"};

// A tool argument that stands for an option of the command line; every
// other argument is an operand, in the order the tool lists them.
struct OptionName {
  std::string_view arg;
  std::string_view flag;
};

// An argument missing here is passed as an operand, so a new option needs an entry. The flag can
// differ from the argument's name: accepted becomes --accept and confirm becomes --yes.
constexpr OptionName kOptions[] = {
    {"message", "--message"}, {"notes", "--notes"},       {"pr", "--pr"},       {"unchecked", "--unchecked"},
    {"looked", "--looked"},   {"release", "--release"},   {"force", "--force"}, {"keep", "--keep"},
    {"accepted", "--accept"}, {"confirm", "--yes"},       {"replace", "--replace"},
};

// An empty result means the argument is an operand; invocation_of chooses by that.
std::string_view flag_of(std::string_view arg) {
  auto found = std::ranges::find(kOptions, arg, &OptionName::arg);
  return found == std::end(kOptions) ? std::string_view() : found->flag;
}

// Of these, files alone has no flag and becomes the operands.
constexpr ArgSpec kSaveArgs[] = {
    {"message", ArgType::Text, "What the save is about; names a new piece of work when none is in progress."},
    {"files", ArgType::Texts,
     "While sorting out a clash, the clashing files that keep decides; with keep only."},
    {"accepted", ArgType::Texts, "New files to save although they look as if they should not be shared."},
    {"keep", ArgType::Text,
     "While sorting out a clash, let mine or theirs win the clashing lines: of the files named, else of every "
     "clashing file.",
     kSides},
    {"force", ArgType::Switch, "Save files even when they look as if they should not be shared."},
};

// Each of these has an entry in kOptions, so a ship called as a tool has no operands.
constexpr ArgSpec kShipArgs[] = {
    {"message", ArgType::Text,
     "The ship's title, then paragraphs of description; names a new piece of work when the folder is on main."},
    {"notes", ArgType::Text, "More description of the ship."},
    {"pr", ArgType::Switch, "Ship through a pull request on GitHub, although the project does not ask for one."},
    {"unchecked", ArgType::Switch, "Ship although some checks cannot run because their tool is not installed."},
    {"looked", ArgType::Switch, "A person has looked over this work that an agent made."},
    {"release", ArgType::Text,
     "Instead of shipping, build what main is and release it to players on this channel of a hosted game."},
    {"force", ArgType::Switch,
     "With release, release files of the build although they look as if they hold passwords or keys."},
};

constexpr ArgSpec kStartArgs[] = {
    {"name", ArgType::Text, "The name of the piece of work to begin or pick back up.", {}, true},
};

// Here which is the one operand; with release it must be left out, as broken_rule checks.
constexpr ArgSpec kUndoArgs[] = {
    {"which", ArgType::Text, "The ship to take back, by its id (the latest when not given), or \"clash\"."},
    {"confirm", ArgType::Switch, "Take the ship named by its id back, or back out of the clash, without asking."},
    {"release", ArgType::Text,
     "Take the latest release of this channel back: the channel goes back to the build before, or down when it "
     "had none."},
    {"looked", ArgType::Switch, "With release, a person has agreed to take back the release."},
};

// The entries reach run_lock as typed; it splits file#part itself, and for a hosted game only.
constexpr ArgSpec kLockArgs[] = {
    {"files", ArgType::Texts, "The files to hold, or parts of scenes in a hosted game (file#part).", {}, true},
};

constexpr ArgSpec kUnlockArgs[] = {
    {"files", ArgType::Texts, "The held files, or locks by their id, to let go of.", {}, true},
    {"confirm", ArgType::Switch, "Let go of a teammate's lock named by its id without asking."},
};

constexpr ArgSpec kHistoryArgs[] = {
    {"file", ArgType::Text, "The file whose versions to list.", {}, true},
};

// Order matters: both are operands, so file "a.png" with versions "x" and "y" gives the operands
// a.png, x, y.
constexpr ArgSpec kCompareArgs[] = {
    {"file", ArgType::Text, "The file to compare."},
    {"versions", ArgType::Texts, "One version (compared with the folder's file) or two (compared with each other)."},
};

// The command sees file and version only; offset and length are applied to its captured output
// afterwards, by read_part.
constexpr ArgSpec kReadArgs[] = {
    {"file", ArgType::Text, "The file to read.", {}, true},
    {"version", ArgType::Text, "The version to read; the folder's own file without one."},
    {"offset", ArgType::Count, "The first byte to read; 0 without one."},
    {"length", ArgType::Count, "How many bytes to read at most; as many as one answer holds without one."},
};

// Arguments of a tool alone, which its command does not take.
constexpr std::string_view kToolOnly[] = {"offset", "length"};

// The operands are file and then version, so swapping these two entries would swap what the
// command receives.
constexpr ArgSpec kBringBackArgs[] = {
    {"file", ArgType::Text, "The file to bring back.", {}, true},
    {"version", ArgType::Text, "The version of it to put back into the folder.", {}, true},
    {"replace", ArgType::Switch, "Replace the file's unsaved changes."},
};

// Becomes the read_only and destructive marks in agent_tools; Changes sets neither of them.
enum class Effect { Changes, ReadOnly, Destructive };

// One tool and the command behind it. The two names are kept apart because they can differ, as
// catch_up and catch-up do; broken_rule goes by the tool's name, find_command by the command's.
struct ToolSpec {
  std::string_view name;
  std::string_view command;
  std::string_view title;
  std::span<const ArgSpec> args;
  Effect effect = Effect::Changes;
  // What a cancelled call can still leave done, for a tool that changes
  // anything.
  std::string_view when_cancelled = {};
};

constexpr std::string_view kFinishesAnyway =
    "Cancelled once it has begun, it finishes all the same, unanswered: the \"who\" tool tells what holds.";

// These entries must live as long as the tools do: the callback made in agent_tools keeps a
// reference to its entry.
constexpr ToolSpec kTools[] = {
    {"who", "who", "Who is doing what", {}, Effect::ReadOnly},
    {"save", "save", "Save", kSaveArgs, Effect::Changes,
     "Cancelled, it stops before anything leaves this computer: a save made by then stays here, not yet backed "
     "up, and the next save backs it up. Once the backup is being sent it finishes. The \"who\" tool tells what "
     "holds."},
    {"catch_up", "catch-up", "Catch up with main", {}, Effect::Changes,
     "Cancelled, it stops before it changes the folder: nothing is brought in. Once the folder is being changed "
     "it finishes. The \"who\" tool tells what holds."},
    {"ship", "ship", "Ship", kShipArgs, Effect::Destructive,
     "Cancelled, it stops before main moves: main is untouched, and what the ship saved stays saved on this "
     "computer. Once main is being moved the ship finishes. The \"who\" tool tells what holds."},
    {"start", "start", "Start a piece of work", kStartArgs, Effect::Changes, kFinishesAnyway},
    {"undo", "undo", "Take a ship back", kUndoArgs, Effect::Destructive,
     "Cancelled, it stops before main moves: nothing is taken back. Once main is being moved it finishes. The "
     "\"who\" tool tells what holds."},
    {"lock", "lock", "Hold files", kLockArgs, Effect::Changes, kFinishesAnyway},
    {"unlock", "unlock", "Let go of held files", kUnlockArgs, Effect::Destructive, kFinishesAnyway},
    {"history", "history", "A file's versions", kHistoryArgs, Effect::ReadOnly},
    {"compare", "compare", "Compare versions", kCompareArgs, Effect::ReadOnly},
    {"read", "read", "Read a version of a file", kReadArgs, Effect::ReadOnly},
    {"bring_back", "bring-back", "Bring a version back", kBringBackArgs, Effect::Changes, kFinishesAnyway},
};

// An argument that says something: not false, and no empty list.
bool given(const Json& arguments, std::string_view name) {
  const Json* value = arguments.get(name);
  if (!value) return false;
  // A switch sent as false counts as not given, so release with pr false passes the rules.
  if (const bool* on = value->if_bool()) return *on;
  if (const Json::Array* items = value->if_array()) return !items->empty();
  // Any other value counts, even an empty text.
  return true;
}

// The rules on the arguments as a whole that a command's table entry adds,
// worded for the tool. Nothing when they hold.
std::optional<std::string> broken_rule(std::string_view tool, const Json& arguments) {
  // Without keep, the files would go to save as bare operands, so the call is turned down before
  // anything runs.
  if (tool == "save" && given(arguments, "files") && !given(arguments, "keep")) {
    return "files says which clashing files keep decides, and no keep was given. To save everything, name no "
           "files.";
  }
  if (tool == "ship" && given(arguments, "release")) {
    // The first of these that is given is the one named in the error. The switches looked and
    // force are left out because both may go with release.
    for (std::string_view shaping : {"message", "notes", "pr", "unchecked"}) {
      if (given(arguments, shaping)) {
        return std::string(shaping) + " shapes a ship, and release ships nothing: ship first, then release.";
      }
    }
  }
  if (tool == "ship" && given(arguments, "force") && !given(arguments, "release")) {
    return "force goes with release: it lets a build's files out.";
  }
  if (tool == "undo" && given(arguments, "release") && given(arguments, "which")) {
    return "release takes back a channel's release, and names no ship or clash in which.";
  }
  if (tool == "undo" && given(arguments, "looked") && !given(arguments, "release")) {
    return "looked goes with release.";
  }
  // The name is dereferenced unchecked, so it must be present and a text by the time a call gets
  // here.
  if (tool == "start" && arguments.get("name")->if_string()->find_first_of("\n\r") != std::string::npos) {
    return "A work's name is one line, and this one has a line break in it.";
  }
  if (tool == "compare") {
    const Json* versions = arguments.get("versions");
    // A missing list and an empty one both count as 0, which leaves compare with the file alone.
    const std::size_t count = versions ? versions->if_array()->size() : 0;
    if (count > 2) return "versions takes one version or two.";
    // Operands carry no names: versions "x" without a file would put x first, where the file
    // belongs.
    if (count > 0 && !given(arguments, "file")) return "versions needs file: the file whose versions to compare.";
  }
  return std::nullopt;
}

// The command line the tool's arguments make, as the parser would give it:
// a switch that is true, a text or a list as an option's values or as
// operands in the order the tool lists them.
Invocation invocation_of(const Command& command, std::span<const ArgSpec> specs, const Json& arguments) {
  Invocation call;
  call.command = &command;
  for (const ArgSpec& spec : specs) {
    const Json* value = arguments.get(spec.name);
    // An absent argument adds nothing, so the operands after it move up one place.
    if (!value || std::ranges::find(kToolOnly, spec.name) != std::end(kToolOnly)) continue;
    const std::string_view flag = flag_of(spec.name);
    if (const bool* on = value->if_bool()) {
      // A switch is stored as its flag with one empty value; a false one leaves no flag at all.
      if (*on) call.flags[std::string(flag)].emplace_back();
      continue;
    }
    // Both kinds of argument are filled the same way from here on: a text adds one value, a list
    // one for each item.
    std::vector<std::string>& into = flag.empty() ? call.operands : call.flags[std::string(flag)];
    if (const std::string* text = value->if_string()) {
      into.push_back(*text);
      continue;
    }
    // What is left must be a list of texts. The Count arguments in the tables are both in
    // kToolOnly and were skipped above; one meant for a command would need a branch of its own
    // here.
    for (const Json& item : *value->if_array()) into.push_back(*item.if_string());
  }
  return call;
}

// Each report of a transfer or a step as one numbered notification, so
// that the numbers always grow as the protocol asks.
std::function<void(const std::optional<context::Progress>&)> progress_to(const mcp::ProgressSink& sink) {
  // Without a sink the callback stays empty.
  if (!sink) return {};
  // The count lives in the callback and is raised before each send, so the first notification is
  // number 1.
  return [sink, count = std::uint64_t{0}](const std::optional<context::Progress>& report) mutable {
    // An empty report sends nothing and uses up no number.
    if (!report) return;
    sink({++count, std::nullopt, progress_line(*report, 200)});
  };
}

// The first error reported is the one that ended the operation. A runner
// that failed without one said why in its lines: its operation waits for a
// person's yes, which an agent's call cannot give.
mcp::CallResult tool_result(Exit exit, Capture& capture) {
  // A complaint decides the result whatever the exit was, and the lines said before it go along
  // with it.
  if (!capture.complaints.empty()) return mcp::error_result(std::move(capture.said), capture.complaints.front());
  if (exit == Exit::Done) return mcp::outcome_result(std::move(capture.said), Json::obj({{"done", Json(true)}}));
  return mcp::outcome_result(std::move(capture.said),
                             Json::obj({{"done", Json(false)}, {"needs_confirmation", Json(true)}}), true);
}

// The context's confirm callback for a client that can ask the person: the
// question comes with what the operation said since the last one, so that
// the person sees what it is about.
std::function<std::uint8_t(std::string_view)> confirm_through(const mcp::Caller& caller, const Capture& capture) {
  // An empty callback stands for a client that cannot ask.
  if (!caller.ask_person) return {};
  // Caller and capture are held by reference, so the callback must not outlive the call in
  // run_tool. The offset told belongs to the callback and carries over from one question to the
  // next.
  return [&caller, &capture, told = std::size_t{0}](std::string_view question) mutable {
    constexpr std::size_t kToldAtMost = 4000;
    // The min keeps the start within the text, since substr throws when it lies past the end.
    std::string_view lines = std::string_view(capture.said).substr(std::min(told, capture.said.size()));
    // Moved to the end before the lines are shortened, so whatever the limit drops is not shown
    // with a later question either.
    told = capture.said.size();
    // Keeps the end, nearest to the question: of 5000 new bytes the first 1000 are dropped.
    if (lines.size() > kToldAtMost) lines = lines.substr(lines.size() - kToldAtMost);
    // Done after the cut, which counts bytes and can fall inside a character.
    const std::string told_lines = text::utf8_lossy(lines);
    std::string message(text::trim(told_lines));
    message += (message.empty() ? "" : "\n\n") + std::string(question);
    switch (caller.ask_person(message)) {
      case mcp::PersonSaid::Yes:
        return context::kYes;
      case mcp::PersonSaid::No:
        return context::kNo;
      case mcp::PersonSaid::Nothing:
        // No answer is not taken for a no: it leaves the switch and is returned as kNobodyToAsk.
        break;
    }
    return context::kNobodyToAsk;
  };
}

mcp::CallResult run_tool(const ToolSpec& spec, const Command& command, const Json& arguments,
                         const mcp::Caller& caller) {
  // Checked before the capture and terminal exist, so a call that breaks a rule has run nothing.
  if (auto problem = broken_rule(spec.name, arguments)) return mcp::error_result({}, TarnelError(*problem));
  Capture capture;
  capture.progress = progress_to(caller.progress);
  capture.cancelled = caller.cancelled;
  // The callback refers to the very capture that holds it, so capture must stay where it is and
  // not be copied or moved.
  capture.confirm = confirm_through(caller, capture);
  Streams streams;
  streams.capture = &capture;
  // The terminal gets a block of its own so that it is gone before capture is read: whatever its
  // destructor does has happened by then.
  Exit exit = Exit::Done;
  {
    Terminal terminal(streams);
    exit = command.run(invocation_of(command, spec.args, arguments), terminal);
  }
  // For a read that worked, the captured output is the file's content, so it is answered in parts
  // and not as lines. A read that failed or complained takes the ordinary path below.
  const bool read = spec.name == "read" && exit == Exit::Done && capture.complaints.empty();
  if (read) return read_part(capture.said, arguments);
  return tool_result(exit, capture);
}

// Adds the note on cancelling to the command's summary; the read-only tools have none and show the
// summary alone.
std::string tool_description(const ToolSpec& spec, const Command& command) {
  std::string description(command.summary);
  if (!spec.when_cancelled.empty()) description += " " + std::string(spec.when_cancelled);
  return description;
}

}  // namespace

std::vector<mcp::Tool> agent_tools() {
  std::vector<mcp::Tool> tools;
  for (const ToolSpec& spec : kTools) {
    const Command* command = find_command(spec.command);
    // A command that is unknown or has no runner yet is left out, so run_tool can call command.run
    // without checking it.
    if (!command || !command->run) continue;
    mcp::Tool tool;
    tool.name = spec.name;
    tool.title = spec.title;
    tool.description = tool_description(spec, *command);
    tool.args = spec.args;
    tool.output_schema = mcp::output_schema();
    tool.read_only = spec.effect == Effect::ReadOnly;
    tool.destructive = spec.effect == Effect::Destructive;
    // The entry is captured by reference and the command as a pointer; both must stay valid for as
    // long as the server may call the tool.
    tool.call = [&spec, command](const Json& arguments, const mcp::Caller& caller) {
      return run_tool(spec, *command, arguments, caller);
    };
    tools.push_back(std::move(tool));
  }
  return tools;
}

// The argument and tool names in this text are not tied to the tables, so renaming looked,
// confirm, unchecked or force there means changing it here too.
std::string agent_instructions() {
  return "Tarnel keeps this game's versions and its team's work. Each tool works on the game this server was "
         "started in, and answers with the lines the operation said, then its error, if any, with hints that "
         "name the next tool call. The arguments looked, confirm, unchecked and force stand for a person's "
         "decision: pass one only when the user has said so, after a tool's answer named it. Do not pass it on "
         "your own judgement. Where an operation would ask a person, it asks them through the client when the "
         "client can; otherwise it answers instead: show its words to the user and ask them. A file is read a "
         "part at a time: an answer says the file's size and how to ask for the rest.";
}

}  // namespace tarnel::cli
