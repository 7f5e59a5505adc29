/*
 * Runs the dialog that joins a game from a typed link or git address. Each edit of the address is
 * parsed again, and the set-up panel is told whenever the hosted game it names changes. A join
 * runs in the background and sends its progress and result back through the executor, stamped with
 * a run number so that late ones can be dropped. While a run is on, `busy_` blocks a second join,
 * the folder picker and the dialog's own buttons.
 */
#include "app/views/join/join_game.h"

#include "app/dialogs/frames.h"
#include "app/dialogs/pieces.h"
#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/views/join/pieces.h"
#include "app/views/question/question.h"
#include "app/words/words.h"
#include "tolva_client/keys.h"

namespace tarnel::app::views::join {

namespace fs = std::filesystem;
using messages::word;

// Two empty addresses count as the same game, and an empty one never equals a filled one. The key
// is left out, so a link to one game with a new key is no change.
bool same_game(const std::optional<tolva_client::Address>& a, const std::optional<tolva_client::Address>& b) {
  if (!a || !b) return !a && !b;
  return a->server == b->server && a->org == b->org && a->game == b->game;
}

std::shared_ptr<JoinGame> JoinGame::make(Host& host, SetUpSide setup, fs::path folder, std::string placeholder,
                                         JoinCalls calls) {
  return std::make_shared<JoinGame>(host, std::move(setup), std::move(folder), std::move(placeholder),
                                    std::move(calls));
}

JoinGame::JoinGame(Host& host, SetUpSide setup, fs::path folder, std::string placeholder, JoinCalls calls)
    : host_(host),
      setup_(std::move(setup)),
      calls_(std::move(calls)),
      folder_(std::move(folder)),
      placeholder_(std::move(placeholder)) {}

std::string JoinGame::typed() const { return dialogs::input_text(address_); }

ui::DialogFrame JoinGame::frame() {
  ui::DialogFrame frame;
  frame.title = dialogs::title_of(dialogs::Dialog::Join);
  frame.width = dialogs::width_of(dialogs::Dialog::Join);
  frame.body = body();
  const bool closable = dialogs::closable(dialogs::Dialog::Join, busy_);
  frame.close_button = frame.escape_closes = frame.outside_closes = closable;
  return frame;
}

// The link is parsed again here because `hosted_` is kept without its key. A link with no key
// needs a sign-in unless this computer has a key for the game; one with an invitation needs a
// session on the server; any other key needs neither. Until the set-up panel knows its standing,
// the answer is no.
bool JoinGame::sign_in_needed() const {
  if (!hosted_ || !setup_.standing) return false;
  const auto link = calls_.link(typed());
  if (!link) return false;
  const auto standing = setup_.standing();
  if (!standing) return false;
  if (!link->key) return !standing->has_key;
  if (link->key->starts_with(tolva_client::kInvitationPrefix)) return !standing->has_session;
  return false;
}

// Takes the folder's name from the hosted game first, then from what a clone of the typed address
// would be called, and falls back to a note without a name.
std::string JoinGame::where_note() const {
  if (hosted_) return word("join_game.in_folder", {{"name", hosted_->game}});
  const std::string text = typed();
  if (!text.empty()) {
    if (auto name = work::game_name(work::clone_address(text))) return word("join_game.named", {{"name", *name}});
  }
  return word("join_game.unnamed");
}

ui::Element JoinGame::body() const {
  ui::Element body = ui::column("join-body").cls("column dialog-body small");
  dialogs::paste_hint(body.children.emplace_back(dialogs::labelled_field(
                          "join-address-field", word("join_game.address"),
                          {with_focus(ui::input("join-address", address_, placeholder_))})),
                      hosted_.has_value());

  // Each callback is tested before its call, since an empty `std::function` throws when called.
  dialogs::sign_in_row(body, {.needed = sign_in_needed(),
                              .waiting_in_browser = setup_.waiting && setup_.waiting(),
                              .set_up_busy = setup_.blocked && setup_.blocked(),
                              .joining = busy_});

  body.child(dialogs::labelled_field(
      "join-where-field", word("new_game.where"),
      {ui::row("join-where-row", {question::folder_line("join-within", folder_),
                                  ui::button("join-where", word("new_game.change")).cls("outline").disabled(busy_)})
           .cls("row tight"),
       dialogs::faint_note("join-where-note", where_note())}));

  if (busy_ && progress_) {
    std::optional<std::uint64_t> total = progress_->total;
    dialogs::join_how_far(body, progress_->bytes_done, total, words::progress(*progress_));
  }
  if (problem_) body.child(dialogs::problem_block("join-problem", *problem_));

  ui::Element go = ui::button("join-game", word("join_game.go")).cls("primary").disabled(typed().empty() || busy_);
  if (busy_) go.cls("primary busy");
  body.child(dialogs::button_row(
      "join-buttons", {ui::button("join-not-now", word("common.not_now")).cls("outline").disabled(busy_), std::move(go)}));
  return body;
}

bool JoinGame::handle(const ui::Event& event) {
  using Type = ui::Event::Type;
  if (event.id == "join-address") {
    if (event.type == Type::Input) return address_typed(event.value), true;
    if (event.type == Type::Key && event.value == "Enter") return join(), true;
    // A click in the input is claimed though it does nothing here; its other events are reported
    // as not handled.
    return event.type == Type::Click;
  }
  if (event.type != Type::Click) return false;
  if (event.id == "join-game") return join(), true;
  if (event.id == "join-where") {
    if (!busy_) ask_for_folder();
    return true;
  }
  if (event.id == "join-not-now") {
    if (!busy_) host_.close(*this);
    return true;
  }
  if (event.id == "join-sign-in") {
    const bool blocked = setup_.blocked && setup_.blocked();
    // The conditions are tested again at the click, as they may have changed since the button was
    // drawn. The click counts as handled either way.
    if (!busy_ && !blocked && sign_in_needed() && setup_.sign_in_at_browser) setup_.sign_in_at_browser();
    return true;
  }
  return false;
}

void JoinGame::address_typed(std::string text) {
  address_ = std::move(text);
  std::optional<tolva_client::Address> found = calls_.link(address_);
  // The key is dropped before the comparison and the telling, so neither `hosted_` nor the set-up
  // panel receives it from here.
  if (found) found->key.reset();
  // Going from a hosted link to a plain git address also counts as a change: `found` is then empty
  // and the panel is told that no hosted game is being joined.
  if (!same_game(found, hosted_)) {
    hosted_ = std::move(found);
    tell_joining(hosted_);
  }
  host_.redraw();
}

void JoinGame::tell_joining(const std::optional<tolva_client::Address>& address) {
  if (setup_.joining) setup_.joining(address);
}

void JoinGame::ask_for_folder() {
  std::weak_ptr<JoinGame> weak = weak_from_this();
  // The picker may answer after the dialog is closed or destroyed, so the callback holds only a
  // weak pointer and also tests `gone_`.
  question::choose(host_, word("new_game.pick"), weak, [weak](const fs::path& chosen) {
    if (auto self = weak.lock(); self && !self->gone_) self->picked(chosen);
  });
}

void JoinGame::picked(fs::path folder) {
  folder_ = std::move(folder);
  problem_.reset();
}

// Does nothing on an empty address or during a run, which matters because Enter in the input comes
// here without passing the disabled button.
void JoinGame::join() {
  const std::string text = typed();
  if (text.empty() || busy_) return;
  busy_ = true;
  problem_.reset();
  progress_.reset();
  // The first join gets number 1 and the next 2, so a report still queued from run 1 no longer
  // matches `run_` and is ignored.
  const std::uint64_t run = ++run_;
  host_.redraw();
  host_.busy_with("joining");

  std::weak_ptr<JoinGame> weak = weak_from_this();
  ui::Executor& executor = host_.executor();
  // Progress is posted through the executor instead of touching the view from the background call.
  // The executor is captured by reference and must outlive that call.
  work::Follow follow = [weak, &executor, run](const std::optional<context::Progress>& report) {
    executor.post([weak, run, report] {
      if (auto self = weak.lock()) self->reported(run, report);
    });
  };
  const bool hosted = hosted_.has_value();
  // The task works on copies of the calls, folder and text, so editing the address during the run
  // does not alter what is joined. Only the hosted-or-not choice picks the call, and only the git
  // one reports progress.
  executor.background([calls = calls_, folder = folder_, text, hosted, follow = std::move(follow), weak, run] {
    auto result = hosted ? calls.ossel(folder, text) : calls.followed(folder, text, follow);
    return ui::Apply([weak, run, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->ended(run, std::move(result));
    });
  });
}

void JoinGame::reported(std::uint64_t run, std::optional<context::Progress> progress) {
  // A report that arrives after its run ended is dropped too, or it would bring back progress that
  // `ended` has cleared.
  if (run != run_ || !busy_ || gone_) return;
  progress_ = std::move(progress);
  host_.redraw();
}

void JoinGame::ended(std::uint64_t run, work::Or<work::Joined> result) {
  // Clearing `busy_` below makes this pass once per run, which keeps `done_with` paired with the
  // one `busy_with` in `join`.
  if (run != run_ || !busy_) return;
  // The window holds this word for the run whether or not the dialog
  // is still shown.
  host_.done_with("joining");
  busy_ = false;
  progress_.reset();
  // On failure the dialog keeps its address and folder, so the person can try again; the next
  // `join` clears the problem.
  if (!result) {
    problem_ = std::move(result.error());
    host_.redraw();
    return;
  }
  host_.close(*this);
  // A join can succeed and still carry a problem, which goes to the window with the new folder.
  host_.open_joined(result->folder, std::move(result->problem));
  host_.redraw();
}

// Setting `gone_` stops later progress and folder choices, and the empty address tells the set-up
// panel that no game is being joined any more.
void JoinGame::closed() {
  gone_ = true;
  tell_joining(std::nullopt);
}

}  // namespace tarnel::app::views::join
