/*
 * Carries out team requests against the server of a game's address. Each request finds this
 * computer's session, makes a Server client with it, sends one call and puts a refusal into the
 * team's words. person_named sends nothing: it searches a team already fetched with roster, and
 * the Member it gives is what set_role and remove take. Whether that Member has a game decides
 * between the guest calls and the member calls.
 */
#include "verbs/ossel/team/team.h"

#include <chrono>
#include <vector>

#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/ossel/team/refusals.h"
#include "verbs/ossel/team/roles.h"

namespace tarnel::verbs::ossel::team {
namespace {

using tolva_client::Server;

// This computer's sign-in to the game's server, with which the account
// client asks; never a game's key.
TarnelResult<std::string> session_for(const Address& game) {
  // The keys are loaded afresh for each request, so a sign-in made meanwhile is found.
  auto session = tolva_client::Keys::load().session_at(game.server);
  if (!session) return std::unexpected(not_signed_in(game));
  return *session;
}

TarnelResult<void> done_or_refused(tolva_client::TolvaResult<void> result, const Address& game) {
  if (!result) return std::unexpected(team_refusal(std::move(result.error()), game));
  return {};
}

std::uint64_t now_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives 0, where the cast would otherwise make a negative count
  // enormous.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Blank text stays present as an empty string, and only a missing value stays missing.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

// Expects `who` already trimmed. The id must match exactly, while e-mail and name ignore letter
// case. Empty e-mails and names are skipped, or a blank `who` would match everybody who lacks one.
bool names(const Member& person, std::string_view who) {
  return person.id == who || (!person.email.empty() && text::lower(person.email) == text::lower(who)) ||
         (!person.name.empty() && text::lower(text::trim(person.name)) == text::lower(who));
}

}  // namespace

TarnelResult<tolva_client::Team> roster(const Address& game) {
  const Server account(game.server, TARNEL_TRY(session_for(game)));
  auto team = account.team(game.org);
  if (!team) return std::unexpected(roster_refusal(std::move(team.error()), game));
  return std::move(*team);
}

TarnelResult<Invitation> invite(const Address& game, const InviteArgs& args) {
  const auto allowed = args.guest ? kGuestRoles : std::span<const std::string_view>(kTeamRoles);
  std::string role(kDefaultRole);
  // A blank role keeps the default. A role that cannot be read is refused here, before the sign-in
  // is looked for or the server asked.
  if (!text::trim(args.role).empty()) role = TARNEL_TRY(read_role(args.role, allowed));
  const Server account(game.server, TARNEL_TRY(session_for(game)));
  const std::optional<std::string> email = trimmed(args.email);
  // The game is passed only for a guest, which is what limits the invitation to it. Without it the
  // invitation is to the whole team.
  const std::optional<std::string_view> only_game =
      args.guest ? std::optional<std::string_view>(game.game) : std::nullopt;
  auto invited = account.invite(game.org, role, only_game, email);
  if (!invited) return std::unexpected(team_refusal(std::move(invited.error()), game));
  // The link names the game even for a team invitation. Role, game and e-mail are taken from the
  // server's answer and not from the arguments. `made` comes from this computer's clock and
  // `expires` from the server, so the two may disagree by the difference between the clocks.
  return Invitation{game.server + "/" + game.org + "/" + game.game + "#" + invited->invite,
                    invited->id,
                    invited->invite,
                    invited->role,
                    invited->game,
                    invited->email,
                    now_seconds(),
                    invited->expires};
}

TarnelResult<void> set_role(const Address& game, const Member& person, std::string_view role) {
  // A person without a game is a team member and may get any of the three roles. A guest is
  // limited to kGuestRoles and is changed through a call that also names the game.
  if (!person.game) {
    std::string chosen = TARNEL_TRY(read_role(role, kTeamRoles));
    const Server account(game.server, TARNEL_TRY(session_for(game)));
    return done_or_refused(account.set_role(game.org, person.id, chosen), game);
  }
  auto chosen = read_role(role, kGuestRoles);
  // For a guest, "owner" is a real role that is not allowed, so the hint explains how to get
  // there. A word such as "wizard" is no role at all and keeps the hint that lists the choices.
  if (!chosen && !role_named(role).empty()) {
    return std::unexpected(std::move(chosen.error())
                               .hint(person.name + " is a guest in " + *person.game +
                                     ". An owner can invite them to the team: tarnel invite owner"));
  }
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const Server account(game.server, TARNEL_TRY(session_for(game)));
  return done_or_refused(account.set_guest_role(game.org, *person.game, person.id, *chosen), game);
}

TarnelResult<void> remove(const Address& game, const Member& person) {
  const Server account(game.server, TARNEL_TRY(session_for(game)));
  // A guest loses only the game in their record, and a member is taken out of the team.
  if (person.game) return done_or_refused(account.remove_guest(game.org, *person.game, person.id), game);
  return done_or_refused(account.remove_member(game.org, person.id), game);
}

TarnelResult<void> cancel(const Address& game, std::string_view invitation) {
  const Server account(game.server, TARNEL_TRY(session_for(game)));
  return done_or_refused(account.cancel_invite(game.org, text::trim(invitation)), game);
}

TarnelResult<Member> person_named(const tolva_client::Team& team, const Address& game, std::string_view who) {
  const std::string_view wanted = text::trim(who);
  std::vector<Member> found;
  for (const Member& member : team.members) {
    if (names(member, wanted)) found.push_back(member);
  }
  // Guests are searched only when no member matched, so a member hides a guest of the same name.
  // Guests of other games are passed over.
  if (found.empty()) {
    for (const Member& guest : team.guests) {
      if (guest.game == game.game && names(guest, wanted)) found.push_back(guest);
    }
  }
  // Exactly one match is required. Two members who share a name are refused rather than the first
  // one taken, since the result may go on to a role change or a removal.
  if (found.size() == 1) return found.front();
  const std::string quoted = "\"" + std::string(wanted) + "\"";
  if (found.empty()) {
    return std::unexpected(TarnelError("Nobody in " + game.org + " goes by " + quoted + ".")
                               .hint("See who is: tarnel team"));
  }
  return std::unexpected(TarnelError("More than one person in " + game.org + " goes by " + quoted + ".")
                             .hint("Name them by their e-mail address instead. See who is: tarnel team"));
}

}  // namespace tarnel::verbs::ossel::team
