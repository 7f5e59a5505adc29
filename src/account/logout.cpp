/*
 * Signs out by settling which server is meant, asking it to end the session, and then removing the
 * session from the stored keys whatever the server said. The server's answer only decides which
 * lines are printed.
 */
#include "account/logout.h"

#include <utility>

#include "account/server_for.h"
#include "platform/try.h"
#include "tolva_client/keys.h"
#include "tolva_client/server.h"

namespace tarnel::account {
namespace {

using tolva_client::Keys;
using tolva_client::TolvaError;

// With a session only for server B and A chosen by default, B is meant; with two or more sessions
// the choice stands.
std::string meant_server(const std::optional<std::string>& named, std::string chosen) {
  if (named && !named->empty()) return chosen;
  const Keys keys = Keys::load();
  if (keys.session_at(chosen) || keys.sessions.size() != 1) return chosen;
  return keys.sessions.begin()->first;
}

TarnelError not_signed_in(std::string_view server) {
  return TarnelError("This computer is not signed in to " + without_scheme(server) + ".")
      .kind(ErrorKind::SignIn)
      .hint("Sign in: tarnel login");
}

// The server already refuses the token, so there is nothing left to warn about.
bool no_longer_good(const TolvaError& error) {
  return error.kind == tolva_client::TolvaErrorKind::Server && (error.status == 401 || error.status == 403);
}

}  // namespace

TarnelResult<void> logout(const std::optional<std::string>& server, bool all,
                          const std::filesystem::path& folder,
                          const std::function<void(std::string_view)>& out) {
  const std::string meant = meant_server(server, TARNEL_TRY(server_for(server, folder)));
  const auto session = Keys::load().session_at(meant);
  if (!session) return std::unexpected(not_signed_in(meant));

  const tolva_client::Server client(meant, *session);
  tolva_client::Ending ending;
  if (all) ending.which = tolva_client::Ending::Every{};
  const auto ended = client.logout(ending);

  // If the keys cannot be updated, the error returns before any line claims a sign-out.
  TARNEL_TRY(Keys::update([&](Keys& keys) {
    keys.end_session_at(meant);
    // The id is kept while a session with another server remains.
    if (keys.sessions.empty()) keys.id.clear();
  }));

  const std::string named = without_scheme(meant);
  if (ended) {
    out(all ? "✓ Signed out of " + named + " on every computer." : "✓ Signed out of " + named + ".");
  } else if (no_longer_good(ended.error())) {
    out("✓ Signed out of " + named + ".");
  } else {
    out("✓ Signed out of " + named + " on this computer.");
    out("! Tarnel could not be told, so the session is still good there until it ends by itself: " +
        ended.error().to_string());
  }
  return {};
}

}  // namespace tarnel::account
