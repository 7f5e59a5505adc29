#pragma once
// Window work: every change the window asks of the core is one `Action`,
// run on a pool thread by `run_with`, and back comes one `Outcome`: what
// the core said, a fresh look at the folder and, when something failed, a
// `Problem` for the person.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git_bridge/setting.h"
#include "tolva_client/address.h"
#include "verbs/locks/claim.h"
#include "verbs/ossel/release/channels.h"
#include "verbs/who.h"

namespace tarnel::app::work {

struct Looking {};
struct GettingLatest {};
struct Introducing { std::string name, email; };
struct Starting { std::string work; };
struct Saving { std::string message; std::vector<std::string> allowed; };
struct SortingClash { bool theirs = false; std::vector<std::string> files; };
struct Shipping { std::string message, details; bool unchecked = false, looked = false; };
struct TakingBack { std::string ship; };
struct BackingOut {};
struct Holding { std::vector<std::string> targets; };
struct LettingGo { std::vector<std::string> targets; };
struct Connecting { std::string address; };
struct Claiming { std::vector<std::string> paths; };
struct BringingBack { std::string path, version; bool replace = false; };
struct FillingIn {};
struct Releasing { std::string channel, message; bool unchecked = false, looked = false, force = false; };
struct PuttingBack { std::string channel; };
struct Bridging { std::vector<std::string> settings; };

// The alternatives' order is the actions' fixed numbering (0 to 17).
using Action = std::variant<Looking, GettingLatest, Introducing, Starting, Saving, SortingClash, Shipping, TakingBack,
                            BackingOut, Holding, LettingGo, Connecting, Claiming, BringingBack, FillingIn, Releasing,
                            PuttingBack, Bridging>;

// The number an action is known by; 0 and 12 are the quiet ones.
inline std::uint8_t tag(const Action& action) { return static_cast<std::uint8_t>(action.index()); }
// The activity's words ("Saving"), from the message table.
std::string doing(const Action& action);
// The activity's own word ("saving"), by which messages about it are keyed.
std::string_view activity(const Action& action);

struct Problem {
  enum class List { None, Pairs, Names, ReleaseNames };
  List list = List::None;
  std::vector<std::pair<std::string, std::string>> pairs;  // Pairs: the checks that could not run, with their tools
  std::vector<std::string> names;                          // Names, ReleaseNames
  std::string message;
  std::string details;
  std::vector<std::string> hints;
  std::uint8_t kind = 0;

  static Problem from(const TarnelError& error);
};

struct Outcome {
  std::optional<Problem> problem;
  std::vector<std::string> said;
  std::optional<verbs::Status> look;
  std::optional<std::string> other_version;
  std::optional<std::string> github_page;
  bool unintroduced = false;
  bool connected = false;
  bool problem_from_look = false;
  // A hosted game's releases and code mirror, for the release panel and
  // the ship, release and mirror dialogs: its address on the coordination
  // server, its channels as the folder last heard of them, the project's
  // release targets (absent: the project file does not say how the game is
  // built) and the editors' view and mirror setting. Nothing of it for a
  // game kept in git.
  std::optional<tolva_client::Address> address;
  std::vector<verbs::ossel::release::Channel> channels;
  std::optional<std::vector<std::string>> targets;
  git_bridge::Bridge bridge;
  // What claiming touched files (or the file brought back) held.
  std::optional<verbs::locks::Claim> claimed;
};

// A one-shot call's value, or what the person is told when it failed.
template <class T>
using Or = std::expected<T, Problem>;

// This build's version, which the games it makes are pinned to.
std::string_view own_version();

// GitHub's web host.
inline constexpr std::string_view kGithubHost = "github.com";

using Said = std::shared_ptr<std::vector<std::string>>;
using Follow = std::function<void(const std::optional<context::Progress>&)>;

// A context in window mode: lines said go to `said`; nobody can be asked
// or confirm, so the window asks before it queues. `status_ahead` for a
// look, whose status of the folder is begun while the game is opened.
TarnelResult<context::Context> window_context(const std::filesystem::path& folder, Said said, Follow progress = {},
                                               bool status_ahead = false);

// Runs one action through the core and looks at the folder afterwards.
// Blocking; never fails: failures end up in the outcome's problem.
Outcome run_with(const std::filesystem::path& folder, const Action& action, Follow progress = {});

// Fills the outcome's picture of the folder; the action's own problem, if
// any, wins over what the look finds.
void look(const std::filesystem::path& folder, Outcome& outcome);

// Notes the person's name and e-mail for hosted games in the per-user keys
// file, changing it under its lock so that a sign-in or another window
// writing it meanwhile loses nothing.
TarnelResult<void> note_who(std::string_view name, std::string_view email);

// The GitHub page of a repository address ("git@github.com:ada/jar.git"
// gives "https://github.com/ada/jar"); none for any other host or shape.
std::optional<std::string> github_page(std::string_view address);

}  // namespace tarnel::app::work
