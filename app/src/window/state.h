#pragma once
// What the main window knows, in one record: the open game, the work
// queue, what the last look found, the result of the last work and the
// team's live state. Only the UI thread reads or writes it.

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/dialogs/releases.h"
#include "app/games/games.h"
#include "app/live/team.h"
#include "app/work/work.h"
#include "verbs/versions/compare.h"

namespace tarnel::app::window {

// The window's eight text inputs, by the element ids the page knows them by.
struct Inputs {
  std::string work_name{};      // "name"
  std::string save_message{};   // "message"
  std::string ship_message{};   // "ship-message"
  std::string name{};           // "your-name"
  std::string email{};          // "your-email"
  std::string repository{};     // "address"
  std::string channel{};        // "channel"
  std::string mirror{};         // "mirror"

  // The input an element id names; none for any other id.
  std::string* by_id(std::string_view id);
  // What a folder switch keeps: the ship message, name and e-mail.
  void clear_for_switch();
};

// The release channel the channel input names: its trimmed text, "live"
// when that is empty.
std::string channel_of(const Inputs& inputs);

// A retry offer beside a problem.
struct WayPast {
  std::string label;
  work::Action action;
};

// The team's live state; replaced whole at each folder switch.
struct Team {
  std::optional<std::chrono::steady_clock::time_point> started;
  std::uint64_t line_generation = 0;
  bool line_up = false;
  bool telling = false;
  bool tell_again = false;
  bool seeded = false;
  bool unsaved_known = false;
  // Teammates' presence, this computer's own, and who is near it.
  live::Team live{};
  // What was last handed to the line, to tell teammates when it is left.
  std::optional<live::Presence> told{};
};

// The engine cache's run while it is on, or until its card is put away.
struct CacheRun {
  enum class Status { Running, Ended, Failed };
  Status status = Status::Running;
  std::vector<std::string> lines{};
  std::optional<work::Problem> problem{};
  bool ended = false;
  // Raised to stop the server; shared with its thread.
  std::shared_ptr<std::atomic<bool>> stop{};
};

// The look-over of work an agent made, while the ship dialog shows it: the
// last comparison of the work that came back, and whether the folder moved
// on since.
struct LookOver {
  std::optional<work::Problem> problem{};
  // The comparison as it came back, to tell a re-check that found the same.
  std::vector<verbs::versions::Changed> changed{};
  // Of those, the files compared line by line (path, comparison) and the
  // files that can only be compared whole.
  std::vector<std::pair<std::string, std::string>> lines{};
  std::vector<std::string> whole{};
  bool finished = false;
  bool stale = false;
};

// What the last look told of the game's releases and its code mirror, for
// the release panel and the ship, release and mirror dialogs.
struct Releases {
  std::vector<dialogs::Channel> channels{};
  // Absent: the project file does not say how the game is built.
  std::optional<std::vector<std::string>> targets{};
  std::optional<dialogs::GameAddress> address{};
  std::optional<std::string> mirror{};
  // The editors' view of changes is on.
  bool gutter = false;
  // The message the ship dialog starts from: the work's own name.
  std::optional<std::string> ship_message{};
};

struct State {
  std::optional<std::filesystem::path> folder;
  std::uint64_t generation = 0;
  // The game is kept on the hosted backend (found when it was opened).
  bool hosted = false;
  Inputs inputs;

  // The work queue.
  std::deque<work::Action> queue;
  std::optional<work::Action> running;
  std::optional<std::string> asked_by;
  std::optional<context::Progress> progress;
  std::set<std::string> touched;
  bool look_owed = false;
  bool look_wanted = false;
  bool edited_since = false;

  // What the last look found.
  std::optional<verbs::Status> look;
  bool unintroduced = false;
  bool connected = false;
  std::optional<std::string> other_version;
  std::optional<std::string> github_page;

  // The result of the last work.
  std::vector<std::string> said;
  std::optional<work::Problem> problem;
  std::optional<WayPast> way_past;
  bool quiet_problem = false;

  std::optional<CacheRun> cache;
  std::uint64_t cache_generation = 0;
  std::optional<LookOver> look_over;
  std::uint64_t look_over_generation = 0;
  // The ship dialog's "I looked it over" tick.
  bool looked = false;
  std::set<std::string> expanded;
  std::vector<std::string> busy;
  bool leaving_shown = false;
  Releases releases;
  // The ship dialog's "then release it" choice.
  bool release_too = false;

  Team team;
  // The status the last news was worked out against, and what desktop
  // notifications told once and must not tell again.
  std::optional<verbs::Status> news_look;
  std::set<std::string> notified;
};

// A look or a claim: the quiet actions that let other work in.
bool is_quiet(const work::Action& action);

}  // namespace tarnel::app::window
