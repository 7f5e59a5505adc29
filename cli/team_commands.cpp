// The team of a hosted game: who is in it, roles, taking people out and
// invitations back.

#include <string>
#include <string_view>
#include <vector>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/ossel/team/roles.h"
#include "verbs/ossel/team/team.h"
#include "verbs/ossel/team/time_left.h"

namespace tarnel::cli {
namespace {

namespace team = verbs::ossel::team;
using tolva_client::Address;
using tolva_client::Member;

// The refusal for a game with no hosted side, which has no address to look a team up by.
TarnelError kept_in_git() {
  return TarnelError("This game is kept in git, and its team is whoever its repository lets in.")
      .hint("Look after it where the repository is kept, such as on GitHub.");
}

// A text from the server on one line of its own, however it was written.
std::string one_line(std::string_view text) {
  // Works on a copy and puts one space for each newline or tab: "Ana\nMembers:" becomes "Ana
  // Members:", so a name cannot start a line that looks like the program's own.
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return line;
}

// Falls back from the name to the email and then to the id, so that a confirmation still says who
// was meant when the profile is partly blank.
std::string who_is(const Member& person) {
  if (!person.name.empty()) return one_line(person.name);
  return one_line(person.email.empty() ? person.id : person.email);
}

std::string person_line(const Member& person, std::string_view me) {
  std::string line = "  " + one_line(person.name);
  if (!person.email.empty()) line += " <" + one_line(person.email) + ">";
  line += ": " + one_line(person.role);
  // An empty `me` marks nobody; without that test a member with an empty id would be shown as the
  // reader.
  if (!me.empty() && person.id == me) line += ", you";
  return line;
}

std::string invitation_line(const tolva_client::Pending& pending) {
  std::string line = "  " + one_line(pending.id) + ": As " + team::a_role(one_line(pending.role)) + ", for " +
                     team::time_left(pending.expires) + " more";
  // The game and the email are both optional limits, and each is mentioned only when the
  // invitation carries it.
  if (pending.game) line += ", in " + one_line(*pending.game) + " alone";
  if (pending.email) line += ", for " + one_line(*pending.email);
  return line;
}

void show_roster(context::Context& game, const tolva_client::Team& roster, const Address& address) {
  const std::string me = tolva_client::Keys::load().id;
  game.out("The team " + address.org);
  game.out("Members:");
  for (const Member& member : roster.members) game.out(person_line(member, me));
  bool guests = false;
  for (const Member& guest : roster.guests) {
    // The roster's guests can belong to other games, and those are skipped. The heading waits for
    // the first guest who matches, so it is not printed above an empty list.
    if (guest.game != address.game) continue;
    if (!guests) game.out("Guests in " + address.game + " alone:");
    guests = true;
    game.out(person_line(guest, me));
  }
  // Pending invitations are listed for an owner only. The id that starts each line is the word
  // "team cancel" takes.
  if (roster.role != "owner" || roster.invites.empty()) return;
  game.out("Invitations nobody has used:");
  for (const tolva_client::Pending& pending : roster.invites) game.out(invitation_line(pending));
  game.out("Take one back with: tarnel team cancel <id>");
}

// Looks the person up in a fresh roster, because set_role takes a member and not the typed word.
// Each step returns its error at once, so the confirmation is printed only after the change went
// through.
TarnelResult<void> change_role(context::Context& game, const Address& address, std::string_view who,
                               std::string_view role) {
  const tolva_client::Team roster = TARNEL_TRY(team::roster(address));
  const Member person = TARNEL_TRY(team::person_named(roster, address, who));
  TARNEL_TRY(team::set_role(address, person, role));
  // A guest's role holds in one game, a member's in the whole team, and the message names
  // whichever applies.
  const std::string where = person.game ? *person.game : address.org;
  game.out("✓ " + who_is(person) + " is now " + team::a_role(team::role_named(role)) + " in " + where + ".");
  return {};
}

TarnelResult<void> take_out(context::Context& game, const Address& address, std::string_view who) {
  const tolva_client::Team roster = TARNEL_TRY(team::roster(address));
  const Member person = TARNEL_TRY(team::person_named(roster, address, who));
  TARNEL_TRY(team::remove(address, person));
  // The guest case comes first: guests who take themselves out are told about the one game, not
  // that they left the team.
  if (person.game) {
    game.out("✓ " + who_is(person) + " is no longer a guest in " + *person.game + ".");
  } else if (person.id == tolva_client::Keys::load().id) {
    game.out("✓ You left " + address.org + ".");
  } else {
    game.out("✓ " + who_is(person) + " is out of " + address.org + ".");
  }
  return {};
}

TarnelResult<void> team_in(context::Context& game, const std::vector<std::string>& words) {
  // Must come before the next line, which reads the address through game.ossel.
  if (!game.ossel) return std::unexpected(kept_in_git());
  const Address& address = game.ossel->game();
  if (words.empty()) {
    show_roster(game, TARNEL_TRY(team::roster(address)), address);
    return {};
  }
  // Precondition: "role" comes with two more words, "remove" and "cancel" with one; they are
  // indexed here without a count.
  if (words[0] == "role") return change_role(game, address, words[1], words[2]);
  if (words[0] == "remove") return take_out(game, address, words[1]);
  // Whatever is neither "role" nor "remove" is taken as a cancel, so a new subcommand needs its
  // branch above this line.
  TARNEL_TRY(team::cancel(address, words[1]));
  game.out("✓ Invitation " + std::string(text::trim(words[1])) + " no longer lets anybody in.");
  return {};
}

}  // namespace

Exit run_team(const Invocation& call, Terminal& terminal) {
  return in_any_game(terminal, [&](context::Context& game) { return team_in(game, call.operands); });
}

}  // namespace tarnel::cli
