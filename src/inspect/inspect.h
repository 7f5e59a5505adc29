#pragma once
// The problems one inspection finds in one version's file list. Nothing is
// read from disk and nothing fails: the same call serves the version being
// shipped and main.

#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "inspect/files.h"
#include "inspect/inspection.h"

namespace tarnel::inspect {

// The file names' problems, or the engine problems of each of the
// inspection's project folders in turn, in one list.
std::vector<Problem> inspect(const Inspection& inspection, const Files& files);

// Names and paths that break on other systems: names one but for capitals,
// names Windows keeps, characters it refuses, a trailing dot or space, file
// paths over 200 characters.
std::vector<Problem> names(const Files& files);

// One project folder's engine problems: generated folders saved in git,
// then Unity's .meta files or Godot's .import and .uid files.
std::vector<Problem> check_engine_sidecars(Engine engine, std::string_view project_folder,
                                           const Files& files);

// A path as shown in a problem: a folder's ends with "/", and a line break
// ("\n"), another control character ("\u{..}") or a byte that is no UTF-8
// ("\x..") is written as its escape.
std::string shown(std::string_view path, bool is_folder);

}  // namespace tarnel::inspect
