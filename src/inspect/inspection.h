#pragma once
// The system's own inspections of a game's files, run at every ship beside
// the project's checks: one of all names and paths, and one per engine whose
// projects the game holds. Each looks at one version's file list and gives
// problems; a problem main already has does not stop a ship.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tarnel::inspect {

struct Inspection {
  // Absent: the inspection of all file names. Present: the engine whose
  // project folders (game-relative, "" for the game folder) are looked at.
  std::optional<Engine> engine;
  std::vector<std::string> project_folders;

  static Inspection file_names() { return {}; }
  static Inspection of_engine(Engine engine, std::vector<std::string> folders) {
    return {engine, std::move(folders)};
  }
  bool is_unity() const { return engine == Engine::Unity; }

  // "File names", or "{Engine} files".
  std::string name() const;

  friend bool operator==(const Inspection&, const Inspection&) = default;
};

// One problem found. Problems with equal keys are the same problem, in
// whichever version they are found.
struct Problem {
  std::string key;   // a kind word, ":" and what it is about
  std::string text;  // one sentence naming the file and the fault
  std::string hint;  // what to do; many problems share one

  friend bool operator==(const Problem&, const Problem&) = default;
};

// The inspections every game gets: the file names, then one for each of
// Unity, Godot and Unreal when the game folder holds projects of it.
std::vector<Inspection> project_inspections(const std::filesystem::path& game_folder);

}  // namespace tarnel::inspect
