#pragma once
// The rows of files that teammates also touch, made anew at each drawing,
// and what a list of files is drawn from.

#include <string>
#include <vector>

#include "verbs/who.h"

namespace tarnel::app::window {

// One file a teammate also touches, and what is said about it.
struct Shared {
  std::string path{};  // game-relative, as this computer spells it
  std::string said{};
  bool warn = false;  // the two changes do not combine cleanly
  friend bool operator==(const Shared&, const Shared&) = default;
};

// One row per overlap of every teammate's work, in the order of the works
// and of their overlaps.
std::vector<Shared> overlap_rows(const std::vector<verbs::TeamWork>& team);

// One named list of files as the window draws it.
struct FileList {
  std::string name{};   // "mine", "team-0", ...
  std::string version{};  // empty: the files in the game folder
  std::vector<std::string> paths{};
  std::vector<Shared> rows{};
  std::vector<std::string> unsaved{};
  // The status whose locks tell each file's hold; none: the hold is unknown.
  const verbs::Status* status = nullptr;
};

// The order a list is drawn in: warned files first, then unsaved ones,
// then those teammates touch; otherwise as given.
std::vector<std::string> ordered(const FileList& list);

}  // namespace tarnel::app::window
