#pragma once
// What the window tells by desktop notification when a look brings news:
// a teammate's work now touches the user's files, a teammate shipped, a
// file the user changes is held, or a newer version of one has shipped.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "verbs/locks/claim.h"
#include "verbs/who.h"

namespace tarnel::app::window {

struct Notice {
  // Names what the notice is about, so that the desktop can replace an
  // earlier notice about the same thing.
  std::string id;
  std::string title;
  std::string body;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// Teammates' work and ships that are news against the baseline. Pure.
std::vector<Notice> news(const verbs::Status& before, const verbs::Status& now, const std::string& game);

// Locks in the way and newer versions shipped; each lock (by its id) and
// each newer file is told once, as recorded in `told`.
std::vector<Notice> held_news(const verbs::locks::Claim& held, const std::string& me, const std::string& game,
                              std::set<std::string>& told);

}  // namespace tarnel::app::window
