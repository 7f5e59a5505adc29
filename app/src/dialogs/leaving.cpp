/*
 * Fills each confirmation with message texts and the work action that stands behind its OK button.
 * Nothing is started here: the functions only build values, and the caller shows them and queues
 * the action. Two of them return nothing when there is no need to ask, so the caller must handle
 * that case itself. The leaving dialog differs in being a whole frame with two buttons and no
 * action.
 */
#include "app/dialogs/leaving.h"

#include "app/dialogs/frames.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/words/words.h"

namespace tarnel::app::dialogs {

using messages::word;

// The activity completes the message key, so "saving" looks up "leaving.saving".
std::string leave_title(std::string_view activity) { return word("leaving." + std::string(activity)); }

ui::DialogFrame leave_question(std::string_view activity) {
  ui::DialogFrame frame;
  frame.title = leave_title(activity);
  // Default width facts are enough, because this dialog's width is a fixed 360 that reads none of
  // them.
  frame.width = width_of(Dialog::Leaving);
  frame.body = ui::column("leave-question",
                          {button_row("leave-buttons", {ui::button("quit-anyway", word("leaving.quit")).cls("outline"),
                                                        ui::button("keep-open", word("leaving.keep")).cls("primary")})})
                   .cls("column dialog-body");
  return frame;
}

Confirm back_out_question() {
  return {"back-out", word("ask.back_out_title"), word("ask.back_out_about"), word("ask.back_out_yes"), work::BackingOut{}};
}

Confirm take_back_question(std::string asked_by, std::string_view ship_id, std::string_view title,
                           std::string_view author, std::int64_t when) {
  return {std::move(asked_by), word("ask.take_back_title", {{"title", std::string(title)}}),
          word("ask.take_back_about", {{"author", std::string(author)}, {"when", words::ago(when)}}),
          word("ask.take_back_yes"), work::TakingBack{std::string(ship_id)}};
}

std::optional<Confirm> let_go_question(std::string asked_by, const Hold& hold) {
  if (hold.own) return std::nullopt;
  // The title names what words::part makes of the target, while the action takes hold.target
  // itself.
  const std::string file = words::part(hold.target);
  return Confirm{std::move(asked_by), word("ask.take_away_title", {{"file", file}, {"holder", hold.holder}}),
                 word("ask.take_away_about", {{"holder", hold.holder}, {"title", hold.holder_work}}),
                 word("ask.take_away_yes"), work::LettingGo{{hold.target}}};
}

// Position 2 gives "put-back-2", the id the release panel gives the button in its row 2, so
// position must be the channel's index in that list. Without an earlier build only the about and
// OK texts change; the action stays the same.
Confirm put_back_question(std::size_t position, const verbs::ossel::release::Channel& channel) {
  const std::string when = words::ago(channel.when);
  return {"put-back-" + std::to_string(position), word("ask.put_back_title", {{"channel", channel.name}}),
          word(channel.has_build_before ? "ask.put_back_about" : "ask.take_down_about", {{"when", when}}),
          word(channel.has_build_before ? "ask.put_back_yes" : "ask.take_down_yes"), work::PuttingBack{channel.name}};
}

std::optional<Confirm> replace_question(std::string_view path, std::string_view version, bool unsaved) {
  if (!unsaved) return std::nullopt;
  // The asking id is left empty, and the title shows just the file name while the action gets the
  // full path.
  return Confirm{"", word("ask.replace_title", {{"file", std::string(last_path_part(path))}}), word("ask.replace_about"),
                 word("ask.replace_yes"), work::BringingBack{std::string(path), std::string(version), true}};
}

}  // namespace tarnel::app::dialogs
