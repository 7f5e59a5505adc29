/*
 * Runs the project's formatter before a ship and saves the result into the work under
 * kTidySubject, so the formatting stands apart from the work's own saves.
 */
#include "verbs/ossel/ship/tidy_formatting.h"

#include "platform/try.h"
#include "project/shell.h"
#include "verbs/commit.h"
#include "verbs/ossel/desk/save_folder.h"

namespace tarnel::verbs::ossel::ship {

TarnelResult<void> tidy_formatting(desk::Desk& desk, std::string_view work) {
  const context::Context& context = desk.context;
  if (!context.project.format) return {};
  const auto& paths = context.project.format->format.paths;
  if (!paths || paths->empty()) return {};
  // A formatter that did not run counts as success, so it never holds up a ship.
  if (!project::format_paths(context.folder, context.project.format, *paths).ran) return {};
  desk::FolderSave save;
  save.message = std::string(kTidySubject);
  const desk::FolderSaved saved = TARNEL_TRY(desk::save_folder(desk, work, save));
  if (saved.saved) desk.context.out("✓ Tidied the code formatting.");
  return {};
}

}  // namespace tarnel::verbs::ossel::ship
