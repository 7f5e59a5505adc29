/*
 * Groups the projects found in a game folder by engine, so that an engine gets one inspection
 * however many projects it has.
 */
#include "inspect/inspection.h"

namespace tarnel::inspect {

std::string Inspection::name() const {
  if (!engine) return "File names";
  return std::string(engine::name(*engine)) + " files";
}

std::vector<Inspection> project_inspections(const std::filesystem::path& game_folder) {
  std::vector<Inspection> inspections = {Inspection::file_names()};
  std::vector<engine::Project> projects = engine::projects(game_folder);
  // Roblox projects have nothing of their own to inspect.
  for (Engine wanted : {Engine::Unity, Engine::Godot, Engine::Unreal}) {
    std::vector<std::string> folders;
    for (const engine::Project& project : projects) {
      if (project.engine == wanted) folders.push_back(project.folder);
    }
    // Without folders inspect() would have nothing to loop over, so an engine with no project is
    // left out.
    if (!folders.empty()) inspections.push_back(Inspection::of_engine(wanted, std::move(folders)));
  }
  return inspections;
}

}  // namespace tarnel::inspect
