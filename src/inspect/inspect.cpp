#include "inspect/inspect.h"

namespace tarnel::inspect {

std::vector<Problem> inspect(const Inspection& inspection, const Files& files) {
  if (!inspection.engine) return names(files);
  std::vector<Problem> problems;
  for (const std::string& folder : inspection.project_folders) {
    std::vector<Problem> found = check_engine_sidecars(*inspection.engine, folder, files);
    problems.insert(problems.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
  }
  return problems;
}

std::string shown(std::string_view path, bool is_folder) {
  return is_folder ? std::string(path) + "/" : std::string(path);
}

}  // namespace tarnel::inspect
