/*
 * Translates what was asked into the options of the folder save, runs it and prints its result.
 */
#include "verbs/ossel/save/save_and_say.h"

#include "platform/try.h"
#include "text/text.h"

namespace tarnel::verbs::ossel::save {
namespace {

// No list at all lets every file through; an empty list lets none through.
desk::RiskyFiles risky_of(const SaveAsked& asked) {
  if (!asked.allowed) return desk::risky_files::All{};
  return desk::risky_files::Allowed{*asked.allowed};
}

std::optional<std::string> side_of(const SaveAsked& asked) {
  if (asked.keep && asked.keep->empty()) return std::nullopt;
  return asked.keep;
}

}  // namespace

TarnelResult<desk::FolderSaved> save_and_say(desk::Desk& desk, std::string_view work, const SaveAsked& asked) {
  desk::FolderSave save{asked.message, side_of(asked), asked.files, risky_of(asked), true};
  desk::FolderSaved saved = TARNEL_TRY(desk::save_folder(desk, work, save));
  if (saved.line) desk.context.out("✓ " + *saved.line);
  // A save can be made without any changed file, and then no "Saved" line is printed.
  if (saved.saved && saved.files > 0) {
    desk.context.out("✓ Saved \"" + saved.title + "\" (" + text::plural(saved.files, "file") + ")");
  }
  return saved;
}

}  // namespace tarnel::verbs::ossel::save
