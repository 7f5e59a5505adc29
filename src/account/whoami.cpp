/*
 * Loads the kept sessions and asks each server in turn who the session belongs to, passing the
 * answer to the caller's callback as lines of text. A server that fails gets a warning line and
 * the loop goes on, so one dead session does not hide the others.
 */
#include "account/whoami.h"

#include <string>

#include "account/server_for.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "tolva_client/server.h"

namespace tarnel::account {
namespace {

using tolva_client::KeyOwner;
using tolva_client::TolvaError;

std::string who(const tolva_client::Person& person) {
  std::string out = !person.name.empty()    ? person.name
                    : !person.email.empty() ? person.email
                                            : person.id;
  // Needs both, since without a name the email already stands in its place and would be shown
  // twice.
  if (!person.name.empty() && !person.email.empty()) out += " (" + person.email + ")";
  return out;
}

void tell(const std::string& named, const KeyOwner& owner,
          const std::function<void(std::string_view)>& out) {
  const std::string as = "Signed in to " + named + " as " + who(owner.person);
  if (owner.teams.empty()) {
    out(as + ", in no team yet.");
    return;
  }
  out(as + ", in " + text::plural(owner.teams.size(), "team") + ":");
  for (const auto& [team, role] : owner.teams) out("    " + team + " (" + role + ")");
}

// Only a 401 or 403 answered by the server itself counts as an ended session; other failures leave
// open whether it still holds.
bool ended(const TolvaError& error) {
  return error.kind == tolva_client::TolvaErrorKind::Server &&
         (error.status == 401 || error.status == 403);
}

}  // namespace

TarnelResult<void> whoami(const std::function<void(std::string_view)>& out) {
  const tolva_client::Keys keys = tolva_client::Keys::load();
  if (keys.sessions.empty()) {
    return std::unexpected(TarnelError("This computer is not signed in to Tarnel.")
                               .kind(ErrorKind::SignIn)
                               .hint("Sign in: tarnel login"));
  }
  for (const auto& [server, session] : keys.sessions) {
    const std::string named = without_scheme(server);
    const auto owner = tolva_client::Server(server, session).me();
    if (owner) {
      tell(named, *owner, out);
    } else if (ended(owner.error())) {
      out("! The session on " + named + " has ended. Sign in again: tarnel login " + named);
    } else {
      out("! " + named +
          " could not be asked who this computer is there: " + owner.error().to_string());
    }
  }
  // Success even when every server failed, as those failures were already told through out; only
  // having no sessions is an error.
  return {};
}

}  // namespace tarnel::account
