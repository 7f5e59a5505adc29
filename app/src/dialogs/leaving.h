#pragma once
// The questions that stand before what cannot be taken back: the leaving
// dialog, which names what a close would cut short, and the confirmations
// that name what a step will lose.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/dialog.h"
#include "app/work/work.h"
#include "verbs/ossel/release/channels.h"

namespace tarnel::app::dialogs {

// "Still saving…" for "saving"; the key itself for a word without text.
std::string leave_title(std::string_view word);
ui::DialogFrame leave_question(std::string_view word);

// A confirmation: the asking element's id, the alert's texts and the work
// that OK queues.
struct Confirm {
  std::string asked_by;
  std::string title;
  std::string about;
  std::string ok;
  work::Action action;
};

Confirm back_out_question();
Confirm take_back_question(std::string asked_by, std::string_view ship_id, std::string_view title,
                           std::string_view author, std::int64_t when);
// Letting go of a hold: none when the hold is this work's own, which is
// let go at once.
struct Hold {
  std::string target{};
  std::string holder{};
  std::string holder_work{};
  bool own = false;
};
std::optional<Confirm> let_go_question(std::string asked_by, const Hold& hold);
Confirm put_back_question(std::size_t position, const verbs::ossel::release::Channel& channel);
// Bringing back a version: a question only over unsaved changes.
std::optional<Confirm> replace_question(std::string_view path, std::string_view version, bool unsaved);

}  // namespace tarnel::app::dialogs
