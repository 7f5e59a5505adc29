#include "verbs/ossel/join/link.h"

#include <algorithm>
#include <utility>

#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/ossel/join/server_words.h"

namespace tarnel::verbs::ossel::join {
namespace {

using tolva_client::Keys;
using tolva_client::Server;

TarnelError not_a_link() {
  return TarnelError("That is not a link to a game.")
      .hint("It looks like " + std::string(kDefaultServer) + "/team/game, and a teammate can send it.");
}

TarnelError no_way_in() {
  return TarnelError("This computer is not signed in, and that link has no key in it.")
      .hint("Sign in first: tarnel login. Or use a link that has a key: it ends in # and a row of letters.")
      .kind(ErrorKind::SignIn);
}

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The person the server named for the credential becomes this computer's;
// a game key given in the link is kept, a person's own key never is.
TarnelResult<void> keep_what_was_learned(const Address& address, const tolva_client::KeyOwner& asker,
                                         const std::optional<std::string>& link_key) {
  auto saved = Keys::update([&](Keys& keys) {
    keys.id = asker.person.id;
    keys.name = asker.person.name;
    keys.email = asker.kind == "person" ? asker.person.email : std::string();
    if (link_key) keys.set_key(address, *link_key);
    const auto kept = keys.kept_key(address);
    if (asker.kind == "person" && kept && kept->starts_with(kOwnKeyPrefix)) keys.forget_key(address);
  });
  if (!saved) return std::unexpected(TarnelError::from(saved.error()));
  return {};
}

}  // namespace

bool is_invitation_code(std::string_view text) {
  return text.size() >= tolva_client::kInvitationPrefix.size() &&
         text.starts_with(tolva_client::kInvitationPrefix);
}

TarnelError invitation_needs_sign_in(const Address& address) {
  const std::string server = address.server == kDefaultServer ? std::string() : " " + address.host();
  return TarnelError("That link is an invitation, and it is used by whoever is signed in. This computer is not.")
      .hint("Sign in first: tarnel login" + server + ". Then use the link again.")
      .kind(ErrorKind::SignIn);
}

TarnelResult<ParsedLink> parse_game_link(std::string_view text) {
  std::optional<Address> read = Address::parse(text);
  if (!read) return std::unexpected(not_a_link());
  ParsedLink link;
  link.address = *read;
  link.address.key.reset();
  const Keys keys = Keys::load();
  const std::optional<std::string>& after_hash = read->key;
  const bool invitation = after_hash && is_invitation_code(*after_hash);
  std::optional<std::string> link_key = invitation ? std::nullopt : after_hash;

  std::optional<std::string> credential =
      invitation ? keys.session_at(link.address.server) : link_key ? link_key : keys.key(link.address);
  if (!credential) {
    if (invitation) return std::unexpected(invitation_needs_sign_in(link.address));
    return std::unexpected(no_way_in());
  }
  link.credential = *credential;
  const Server server(link.address.server, link.credential);
  if (invitation) link.redeemed = TARNEL_TRY(redeem_invitation(server, link.address, *after_hash));

  auto asker = server.me();
  if (!asker) return std::unexpected(server_error(std::move(asker.error())));
  if (blank(asker->person.name)) {
    return std::unexpected(TarnelError("Tarnel's server did not say whose key that is.")
                               .details(link.address.to_string() + " named nobody for it"));
  }
  link.asker = std::move(*asker);
  TARNEL_TRY(keep_what_was_learned(link.address, link.asker, link_key));
  link.game = std::make_shared<const tolva_client::Tolva>(link.address, link.credential);
  return link;
}

TarnelResult<std::optional<Redeemed>> redeem_invitation(const Server& server, const Address& address,
                                                        std::string_view code) {
  auto redeemed = server.redeem(code);
  if (redeemed) {
    if (!redeemed->used) return std::optional<Redeemed>();
    return std::optional<Redeemed>(std::move(*redeemed));
  }
  const tolva_client::TolvaError& error = redeemed.error();
  const bool refused = error.kind == tolva_client::TolvaErrorKind::Server;
  if (refused && error.code == "wrong_email") {
    return std::unexpected(
        TarnelError("That invitation is for another email than the one you are signed in with.")
            .hint("See who is signed in: tarnel whoami. Ask for an invitation for that email, or sign in as "
                  "the other: tarnel logout, then tarnel login."));
  }
  if (!refused || error.code != "invalid_invite") return std::unexpected(server_error(redeemed.error()));
  // The person may have used this invitation before: being in already is
  // no failure.
  auto me = server.me();
  if (me && std::ranges::any_of(me->teams, [&](const auto& team) { return team.first == address.org; }))
    return std::optional<Redeemed>();
  if (tolva_client::Tolva(address, server.key()).state()) return std::optional<Redeemed>();
  return std::unexpected(
      TarnelError("That invitation is no longer good: it was used already, was taken back, or is more than "
                  "seven days old.")
          .hint("Ask whoever sent it for a new one. They make it with: tarnel invite"));
}

TarnelResult<std::optional<Redeemed>> redeem_link(std::string_view text) {
  std::optional<Address> read = Address::parse(text);
  if (!read || !read->key || !is_invitation_code(*read->key)) {
    return std::unexpected(TarnelError("That is not an invitation.")
                               .hint("One is a link to a game that ends in #" +
                                     std::string(tolva_client::kInvitationPrefix) + " and a row of letters."));
  }
  Address address = *read;
  address.key.reset();
  const Keys keys = Keys::load();
  const std::optional<std::string> session = keys.session_at(address.server);
  if (!session) return std::unexpected(invitation_needs_sign_in(address));
  return redeem_invitation(Server(address.server, *session), address, *read->key);
}

}  // namespace tarnel::verbs::ossel::join
