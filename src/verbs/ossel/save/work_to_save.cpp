/*
 * Chooses the work a save goes into by looking at the current work, then at the message. It either
 * returns an existing name, starts a new work or refuses.
 */
#include "verbs/ossel/save/work_to_save.h"

#include <optional>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/start/start.h"

namespace tarnel::verbs::ossel::save {
namespace {

// Whether the folder differs from the commit it stands on.
TarnelResult<bool> has_unsaved_changes(desk::Desk& desk) {
  const desk::Commit tip = TARNEL_TRY(desk.ossel.commit(desk.local.tip()));
  return !TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root)).empty();
}

// Always returns an error; a shipped work only changes its first sentence.
TarnelResult<std::string> nothing_to_save_into(desk::Desk& desk, const std::optional<std::string>& shipped) {
  std::string why = "You are on main, where finished work lives.";
  if (shipped) {
    const desk::Work& work = *TARNEL_TRY(desk.work_named(*shipped));
    why = "\"" + work.title + "\" has shipped, so no work is in progress here.";
  }
  const std::string example = desk.context.cmd("start", "\"cookie jar\"", "name: \"cookie jar\"");
  return std::unexpected(TarnelError(why).hints(
      {"Name what you are making first: " + example, "Any changes you have already made come along."}));
}

}  // namespace

TarnelResult<std::string> work_to_save(desk::Desk& desk, std::string_view message) {
  std::optional<std::string> shipped;
  if (desk.local.work && desk.local.works.contains(*desk.local.work)) {
    const std::string name = *desk.local.work;
    const desk::Work& work = desk.local.works.at(name);
    // A ship clears the head, so a shipped work that has one again was saved into since and goes
    // on being used.
    if (!work.shipped || work.head) return name;
    if (!TARNEL_TRY(has_unsaved_changes(desk))) return name;
    // Remembered only for the refusal; a message that names new work ignores it.
    shipped = name;
  }
  const std::string_view named = text::trim(message);
  if (named.empty()) return nothing_to_save_into(desk, shipped);
  // The trimmed message becomes the title, and the name comes from the work that was started.
  return TARNEL_TRY(start::start(desk, named, true)).name;
}

}  // namespace tarnel::verbs::ossel::save
