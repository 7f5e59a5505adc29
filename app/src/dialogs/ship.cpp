/*
 * Builds the body of the ship dialog and supplies the button row, labelled field and faint note
 * that the other dialogs reuse. The ship body stacks its parts from top to bottom: about text,
 * title, look-over, release setting and buttons. It decides nothing about shipping itself, as
 * may_ship arrives ready in the facts.
 */
#include "app/dialogs/ship.h"

#include "app/messages/messages.h"
#include "app/ui/kit.h"

namespace tarnel::app::dialogs {

using messages::word;

ui::Element button_row(std::string id, std::vector<ui::Element> buttons) {
  return ui::row(std::move(id), std::move(buttons)).cls("row end");
}

ui::Element labelled_field(std::string id, std::string label, std::vector<ui::Element> content) {
  // The id is copied into the column, not moved, because the label's id is built from it in the
  // same expression.
  ui::Element field = ui::column(id, {ui::text(id + "-label", std::move(label)).cls("xs heading muted")}).cls("column field");
  for (auto& element : content) field.child(std::move(element));
  return field;
}

ui::Element faint_note(std::string id, std::string words) { return ui::text(std::move(id), std::move(words)).cls("xs muted"); }

ui::Element ship_question(ShipFacts facts) {
  ui::Element body =
      ui::column("ship-question",
                 {ui::text("ship-about", word("ship.about")).cls("muted"),
                  ui::input("ship-title", facts.ship_message, facts.placeholder).focus()})
          .cls("column dialog-body small");
  // The facts are held by value, so the finished panel can be moved into the body.
  if (facts.look_over) body.child(std::move(*facts.look_over));
  if (facts.release_setting) {
    ui::Element release = ui::column("ship-release", {ui::checkbox("release-too", word("ship.release_too"), facts.release_too)});
    // The channel field exists only while the box is ticked, so the body must be built again when
    // it changes.
    if (facts.release_too) {
      release.child(ui::input("release-channel", facts.channel));
      release.child(faint_note("release-channel-note", word("release.channel_about")));
    }
    body.child(std::move(release));
  }
  body.child(button_row("ship-buttons", {ui::button("ship-not-now", word("common.not_now")).cls("outline"),
                                         ui::button("ship-it", word("ship.go")).attr("icon", "rocket").cls("primary").disabled(!facts.may_ship)}));
  return body;
}

}  // namespace tarnel::app::dialogs
