/*
 * Shows who belongs to a team and lets an owner change it. Requests to the server go through ask,
 * which runs one action in the background, reads the roster again and hands both results to
 * answered, so the rows come from a fresh reading and not from a local guess. While busy_ is set,
 * ask starts nothing new. Clicks find their row by the number at the end of an element's id, so
 * drawing and click handling must build the same ids over the same lists in the same order.
 */
#include "app/views/roster/roster.h"

#include <algorithm>
#include <cstdlib>

#include "app/dialogs/choices.h"
#include "app/dialogs/frames.h"
#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "verbs/ossel/team/time_left.h"

namespace tarnel::app::views::roster {

namespace {

using messages::word;
using tolva_client::Member;
using verbs::ossel::team::time_left;

// role_ is an index into this list, and the invite toggles are drawn and matched in its order.
constexpr std::string_view kMemberRoles[] = {"owner", "maker", "player"};
// A guest is never offered owner.
constexpr std::string_view kGuestRoles[] = {"maker", "player"};

// The row ids of the two kinds of row.
struct RowIds {
  std::string_view row, roles, out, sure, keep, prefix;
};
// The prefix also starts the ids of the role toggles: "member-" with role "maker" and row 2 makes
// "member-maker-2", which row_clicked takes apart again.
constexpr RowIds kMemberIds{"roster-member", "member-roles", "member-out", "member-out-sure", "member-keep", "member-"};
constexpr RowIds kGuestIds{"roster-guest", "guest-roles", "guest-out", "guest-out-sure", "guest-keep", "guest-"};

std::string numbered(std::string_view id, std::size_t number) { return std::string(id) + "-" + std::to_string(number); }

ui::Element roles_group(std::string group, std::string_view prefix, std::span<const std::string_view> roles,
                        std::string_view checked, std::size_t number, bool busy) {
  std::vector<ui::Toggle> toggles;
  // Starts one past the last index and stays there when no role matches, as for a guest whose role
  // is not among the two offered.
  std::size_t chosen = roles.size();
  for (std::size_t i = 0; i < roles.size(); ++i) {
    toggles.push_back({numbered(std::string(prefix) + std::string(roles[i]), number), role_name(roles[i])});
    if (roles[i] == checked) chosen = i;
  }
  ui::Element element = ui::toggle_group(std::move(group), toggles, chosen);
  for (auto& toggle : element.children) toggle.disabled(busy);
  return element;
}

}  // namespace

// A role other than owner or maker reads as player, so an unknown one still gets a word. The same
// holds for a_role.
std::string role_name(std::string_view role) {
  if (role == "owner") return word("roster.owner");
  if (role == "maker") return word("roster.maker");
  return word("roster.player");
}

std::string a_role(std::string_view role) {
  if (role == "owner") return word("roster.an_owner");
  if (role == "maker") return word("roster.a_maker");
  return word("roster.a_player");
}

Roster::Roster(Host& host, tolva_client::Address address) : host_(host), address_(std::move(address)), me_(work::me()) {}

// The first reading is an ask whose action does nothing. It cannot move into the constructor,
// because weak_from_this yields an empty pointer until a shared_ptr owns the view.
std::shared_ptr<Roster> Roster::make(Host& host, tolva_client::Address address) {
  std::shared_ptr<Roster> view(new Roster(host, std::move(address)));
  // Cleared first, since ask returns at once while the flag is set.
  view->busy_ = false;
  view->ask([](const tolva_client::Address&) -> Acted { return std::nullopt; });
  return view;
}

// Runs action and then a roster reading in one background task. The reading happens even when the
// action failed, so the rows show what the server holds either way. Earlier problems and an open
// confirmation are dropped at the start, but only if the ask is accepted.
void Roster::ask(Action action) {
  if (busy_) return;
  busy_ = true;
  problem_.reset();
  sure_.reset();
  host_.redraw();
  std::weak_ptr<Roster> weak = weak_from_this();
  // The task gets its own copy of the address and a weak pointer, so it needs nothing from a view
  // that may be gone before it ends.
  host_.executor().background([weak, address = address_, action = std::move(action)]() -> ui::Apply {
    auto acted = std::make_shared<Acted>(action(address));
    auto read = std::make_shared<work::Or<tolva_client::Team>>(work::roster(address));
    return [weak, acted, read] {
      // The dialog closed meanwhile: what the server did stays done, and
      // nobody is left to tell.
      if (auto view = weak.lock()) view->answered(std::move(*acted), std::move(*read));
    };
  });
}

// An action ends in one of three ways: an error, success with nothing to show, or a new
// invitation. Only the last replaces invitation_, so a link already on show survives a role change
// or a removal.
void Roster::answered(Acted acted, work::Or<tolva_client::Team> read) {
  busy_ = false;
  if (!acted) {
    problem_ = std::move(acted.error());
  } else if (*acted) {
    invitation_ = std::move(**acted);
    // The new link has not been copied yet, so the button goes back to its first word.
    copied_ = false;
  }
  if (read) {
    team_ = std::move(*read);
  } else {
    // Stale rows are not kept after a failed reading. Without a team owner() is false, so the
    // invite form goes too.
    team_.reset();
    // The action's own problem says more than the reading after it.
    if (!problem_) problem_ = std::move(read.error());
  }
  host_.redraw();
}

void Roster::invite() {
  // The role is fixed as a string here, so choosing another toggle while the task runs does not
  // alter the invitation being made.
  const std::string role(kMemberRoles[role_]);
  ask([role](const tolva_client::Address& address) -> Acted {
    auto made = work::invite(address, role);
    if (!made) return std::unexpected(std::move(made.error()));
    return std::optional(std::move(*made));
  });
}

// The member is captured by value. The caller's reference points into a list local to row_clicked,
// which is gone before the task ends.
void Roster::make_role(const Member& member, std::string role) {
  ask([member, role = std::move(role)](const tolva_client::Address& address) -> Acted {
    auto done = work::set_role(address, member, role);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::nullopt;
  });
}

// Also serves for leaving: on one's own row the same request is sent and only the button's words
// differ.
void Roster::take_out(const Member& member) {
  ask([member](const tolva_client::Address& address) -> Acted {
    auto done = work::take_out(address, member);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::nullopt;
  });
}

void Roster::take_back(const std::string& invitation) {
  // The link goes at once, even while another ask runs: it must not be
  // copied after the person asked to take it back.
  if (invitation_ && invitation_->id == invitation) {
    invitation_.reset();
    host_.redraw();
  }
  ask([invitation](const tolva_client::Address& address) -> Acted {
    auto done = work::take_back_invitation(address, invitation);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::nullopt;
  });
}

void Roster::copy_link() {
  if (!invitation_) return;
  host_.copy(invitation_->link);
  copied_ = true;
  host_.redraw();
}

// False while no team is read. It decides both which controls are drawn and which clicks act, so a
// click from an older drawing is checked again.
bool Roster::owner() const { return team_ && team_->role == "owner"; }

// Keeps the guests of this dialog's game, in the team's order. Row numbers count this shorter
// list: if three guests belong to games a, b and a, and the address names a, row 1 is the team's
// guest 2. Drawing and clicks must therefore both go through here.
std::vector<Member> Roster::guests_here() const {
  std::vector<Member> here;
  if (!team_) return here;
  for (const auto& guest : team_->guests) {
    if (guest.game && *guest.game == address_.game) here.push_back(guest);
  }
  return here;
}

ui::DialogFrame Roster::frame() {
  ui::DialogFrame frame;
  frame.title = dialogs::title_of(dialogs::Dialog::Team, {.team = address_.org});
  frame.width = dialogs::width_of(dialogs::Dialog::Team);
  frame.body = render();
  return frame;
}

ui::Element Roster::render() const {
  ui::Element view = ui::column("roster").cls("column dialog-body small roster");
  // True before the first answer, and again during an ask that follows a failed reading, since
  // that ask has cleared the problem while the team is still absent.
  if (!team_ && !problem_) {
    view.child(ui::box("roster-looking", {dialogs::faint_note("roster-looking-note", word("roster.looking"))}));
  }
  if (team_) {
    ui::Element members = ui::column("roster-members").cls("column roster-rows");
    for (std::size_t i = 0; i < team_->members.size(); ++i) members.child(draw_row(i, team_->members[i], false));
    view.child(dialogs::labelled_field("roster-members-field", word("roster.members"), {std::move(members)}));
    const std::vector<Member> guests = guests_here();
    if (!guests.empty()) {
      ui::Element rows = ui::column("roster-guests").cls("column roster-rows");
      for (std::size_t i = 0; i < guests.size(); ++i) rows.child(draw_row(i, guests[i], true));
      view.child(dialogs::labelled_field("roster-guests-field", word("roster.guests", {{"game", address_.game}}),
                                         {std::move(rows)}));
    }
    // Players and makers see the people but neither the form nor the pending invitations.
    if (owner()) {
      view.child(draw_invite_form());
      if (!team_->invites.empty()) {
        ui::Element rows = ui::column("roster-pending").cls("column roster-pending");
        for (std::size_t i = 0; i < team_->invites.size(); ++i) rows.child(draw_pending(i, team_->invites[i]));
        view.child(dialogs::labelled_field("roster-pending-field", word("roster.pending"), {std::move(rows)}));
      }
    }
  }
  if (problem_) view.child(dialogs::problem_block("roster-problem", *problem_));
  view.child(dialogs::button_row("roster-footer", {ui::button("roster-done", word("roster.done")).cls("outline")}));
  return view;
}

ui::Element Roster::draw_invite_form() const {
  ui::Element choice = ui::row("invite-choice", {roles_group("invite-as-0", "invite-", kMemberRoles,
                                                             kMemberRoles[role_], 0, busy_),
                                                 ui::button("make-invitation", word("roster.make_link"))
                                                     .cls("small primary")
                                                     .disabled(busy_)})
                           .cls("row roster-invite");
  std::vector<ui::Element> content{std::move(choice)};
  if (!invitation_) {
    content.push_back(dialogs::faint_note("invite-about", word("roster.invite_about")));
  } else {
    content.push_back(
        ui::row("invitation-row",
                {ui::box("invitation-box", {ui::text("invitation-link", invitation_->link).cls("xs mono cut")})
                     .cls("invitation-box"),
                 ui::button("copy-invitation", word(copied_ ? "roster.copied" : "roster.copy"))
                     .attr("icon", "copy")
                     .cls("small outline")})
            .cls("row roster-invite"));
    content.push_back(dialogs::faint_note(
        "invitation-about",
        word("roster.link_about", {{"role", a_role(invitation_->role)}, {"left", time_left(invitation_->expires)}})));
  }
  return dialogs::labelled_field("roster-invite-field", word("roster.invite"), std::move(content));
}

// The right side takes one of three forms: keep and confirm buttons while this row awaits an
// answer, the bare role for someone who is not an owner, or role toggles with a remove button for
// an owner.
ui::Element Roster::draw_row(std::size_t number, const Member& member, bool guest) const {
  const RowIds& ids = guest ? kGuestIds : kMemberIds;
  ui::Element who = ui::column(numbered("roster-who", number) + (guest ? "-g" : "-m")).cls("column roster-who");
  ui::Element name_line = ui::row(numbered(guest ? "guest-name-line" : "member-name-line", number),
                                  {ui::text(numbered(guest ? "guest-name" : "member-name", number), member.name)
                                       .cls("strong cut")})
                              .cls("row roster-name");
  if (member.id == me_) name_line.child(ui::text(numbered(guest ? "guest-you" : "member-you", number), word("roster.you")).cls("xs faint"));
  who.child(std::move(name_line));
  if (!member.email.empty()) {
    who.child(ui::text(numbered(guest ? "guest-email" : "member-email", number), member.email).cls("xs faint cut"));
  }
  ui::Element right = ui::row(numbered(guest ? "guest-right" : "member-right", number)).cls("row roster-right");
  const bool own = member.id == me_;
  // Both id and game must match, so a question opened on one row does not show on another with the
  // same id but a different game.
  if (sure_ && sure_->first == member.id && sure_->second == member.game) {
    right.child(ui::button(numbered(ids.keep, number), word("roster.keep")).cls("small outline"));
    right.child(ui::button(numbered(ids.sure, number), word(own ? "roster.leave" : "roster.take_out"))
                    .cls("small danger")
                    .disabled(busy_));
  } else if (!owner()) {
    right.child(ui::text(numbered(guest ? "guest-role" : "member-role", number), role_name(member.role)).cls("muted"));
  } else {
    // The two lists differ in length, so both are turned into spans to give the conditional one
    // type.
    const std::span<const std::string_view> roles = guest ? std::span<const std::string_view>(kGuestRoles) : std::span<const std::string_view>(kMemberRoles);
    right.child(roles_group(numbered(ids.roles, number), ids.prefix, roles, member.role, number, busy_));
    right.child(ui::tooltip(numbered(std::string(ids.out) + "-tip", number), word(own ? "roster.leave" : "roster.take_out"),
                            ui::button(numbered(ids.out, number), "")
                                .attr("icon", "close")
                                .attr("label", word(own ? "roster.leave" : "roster.take_out"))
                                .cls("ghost icon-only")
                                .disabled(busy_)));
  }
  return ui::row(numbered(ids.row, number), {std::move(who), std::move(right)}).cls("row roster-row");
}

// The sentence is built from the inside out, each step passing the text so far as "said". An
// invitation with both a game and an email is worded by role and time left, then wrapped with the
// game, then with the email.
ui::Element Roster::draw_pending(std::size_t number, const tolva_client::Pending& pending) const {
  std::string said = word("roster.pending_as", {{"role", a_role(pending.role)}, {"left", time_left(pending.expires)}});
  if (pending.game) said = word("roster.pending_in", {{"said", said}, {"game", *pending.game}});
  if (pending.email) said = word("roster.pending_for", {{"said", said}, {"email", *pending.email}});
  return ui::row(numbered("roster-invitation", number),
                 {ui::text(numbered("roster-invitation-said", number), std::move(said)).cls("muted cut grow-text"),
                  ui::button(numbered("take-back-invitation", number), word("roster.take_back"))
                      .cls("small outline")
                      .disabled(busy_)})
      .cls("row roster-row");
}

bool Roster::handle(const ui::Event& event) {
  if (event.type != ui::Event::Type::Click) return false;
  return clicked(event.id);
}

// Returns whether the id belongs to this dialog, not whether something changed: a click that is
// refused, such as one from a person who is not an owner, still counts as handled.
bool Roster::clicked(const std::string& id) {
  if (id == "roster-done") {
    host_.close(*this);
    return true;
  }
  if (id == "make-invitation") {
    if (owner()) invite();
    return true;
  }
  if (id == "copy-invitation") {
    copy_link();
    return true;
  }
  for (std::size_t role = 0; role < std::size(kMemberRoles); ++role) {
    // The "-0" is the row number draw_invite_form passes to roles_group. "invite-maker-0" sets
    // role_ to 1.
    if (id == "invite-" + std::string(kMemberRoles[role]) + "-0") {
      role_ = role;
      host_.redraw();
      return true;
    }
  }
  if (auto number = ui::number_after(id, "take-back-invitation-")) {
    // The list may have shrunk since the button was drawn, so the number is checked against the
    // present one.
    if (team_ && *number < team_->invites.size()) take_back(team_->invites[*number].id);
    return true;
  }
  // The member and guest prefixes differ, so at most one of these two calls gets past its first
  // test.
  return row_clicked(id, false) || row_clicked(id, true);
}

bool Roster::row_clicked(const std::string& id, bool guest) {
  const RowIds& ids = guest ? kGuestIds : kMemberIds;
  if (!id.starts_with(ids.prefix)) return false;
  const std::vector<Member> rows = guest ? guests_here() : (team_ ? team_->members : std::vector<Member>{});
  // Gives the row an id names, or null when the id has another prefix or its number is past the
  // end. The pointer leads into the local rows and is good only within this call.
  const auto row_of = [&](std::string_view prefix) -> const Member* {
    const auto number = ui::number_after(id, std::string(prefix) + "-");
    return number && *number < rows.size() ? &rows[*number] : nullptr;
  };
  if (row_of(ids.keep)) {
    sure_.reset();
    host_.redraw();
    return true;
  }
  // The confirming click. The row is taken from the number in the id, and sure_ is left for ask to
  // clear.
  if (const Member* sure = row_of(ids.sure)) {
    take_out(*sure);
    return true;
  }
  if (const Member* out = row_of(ids.out)) {
    // The first click only opens the question and sends nothing. While an ask runs no question is
    // opened.
    if (!busy_ && owner()) {
      sure_ = Sure{out->id, out->game};
      host_.redraw();
    }
    return true;
  }
  const std::span<const std::string_view> roles = guest ? std::span<const std::string_view>(kGuestRoles) : std::span<const std::string_view>(kMemberRoles);
  for (const std::string_view role : roles) {
    if (const Member* member = row_of(std::string(ids.prefix) + std::string(role))) {
      // Clicking the role a member already holds sends no request, yet the click is still taken as
      // handled.
      if (owner() && member->role != role) make_role(*member, std::string(role));
      return true;
    }
  }
  return false;
}

}  // namespace tarnel::app::views::roster
