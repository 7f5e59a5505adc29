/*
 * Signs this computer in to a server and out again, and reads the account, turning the client's
 * errors into problems or plain states for the views. A sign-in starts with begin_code, whose
 * device is handed to look_for_code again and again until that answers SignedIn or a problem. The
 * session is then in the keys file, where account and sign_out_of look it up. What account writes
 * to that file is written only if the session there is still the one it asked with.
 */
#include "app/server/account.h"

#include <filesystem>

#include "account/browser_sign_in.h"
#include "account/computer_name.h"
#include "account/logout.h"
#include "app/messages/messages.h"
#include "app/server/addresses.h"
#include "text/text.h"
#include "tolva_client/keys.h"

namespace tarnel::app::server {

namespace {

using messages::word;

bool refused_with(const tolva_client::TolvaError& error, std::string_view code) {
  return error.kind == tolva_client::TolvaErrorKind::Server && error.code == code;
}

// The server no longer takes the session: forgotten under the keys file's
// lock, so that a sign-in elsewhere meanwhile is not lost. Only the session
// that was refused goes; a newer one kept since stays.
void forget_refused_session(std::string_view server, const std::string& refused) {
  (void)tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    if (keys.session_at(server) == refused) keys.end_session_at(server);
  });
}

// The server was asked before the keys were locked, so the session is compared again: after a new
// sign-in meanwhile, the older answer must not replace the person kept with it.
void keep_person(std::string_view server, const std::string& session, const tolva_client::Person& person) {
  (void)tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    if (keys.session_at(server) != session) return;
    keys.id = person.id;
    keys.name = person.name;
    keys.email = person.email;
  });
}

Account account_of(std::string_view server, const tolva_client::KeyOwner& owner) {
  Account account{.server = std::string(server), .who = owner.person, .teams = {}, .computers = {}};
  for (const auto& [org, role] : owner.teams) account.teams.push_back(Team{.name = org, .role = role});
  for (const auto& session : owner.sessions) {
    // A name of nothing but blanks counts as no name and gets the general wording.
    const bool unnamed = text::trim(session.computer).empty();
    account.computers.push_back(Computer{.id = session.id,
                                         .name = unnamed ? word("account.a_computer") : session.computer,
                                         .last_used = session.last_used,
                                         .this_one = session.id == owner.session});
  }
  return account;
}

}  // namespace

std::vector<std::string> Account::owned() const {
  std::vector<std::string> names;
  for (const auto& team : teams) {
    if (team.role == "owner") names.push_back(team.name);
  }
  return names;
}

Or<tolva_client::Device> begin_code(std::string_view server) {
  const tolva_client::Server client(std::string(server), "", kTimeLimit);
  auto device = client.device(account::computer_name());
  if (!device) return std::unexpected(problem_of(device.error()));
  return std::move(*device);
}

Or<Typed> look_for_code(std::string_view server, const tolva_client::Device& device) {
  const tolva_client::Server client(std::string(server), "", kTimeLimit);
  auto session = client.token_for_device(device.device_code);
  if (session) {
    // Kept before SignedIn is answered, so that a session which could not be stored is reported as
    // a problem and not as a sign-in that later calls would not find.
    if (auto kept = account::keep(server, *session); !kept) return std::unexpected(Problem::from(kept.error()));
    return Typed::SignedIn;
  }
  const auto& error = session.error();
  if (refused_with(error, "authorization_pending")) return Typed::Pending;
  if (refused_with(error, "slow_down")) return Typed::SlowDown;
  // Lost contact says nothing about the code, so polling goes on; the errors below end it.
  if (is_offline_or_busy(error)) return Typed::Pending;
  if (refused_with(error, "expired_token")) {
    return std::unexpected(worded("account.code_expired", {}, {word("account.code_again")}));
  }
  if (refused_with(error, "access_denied")) return std::unexpected(worded("account.not_let_in"));
  return std::unexpected(Problem::from(TarnelError::from(error)));
}

// The kept session authorises the call, while the argument names the one to end. The keys file is
// not changed, so an ended session of this computer stays there until account finds it refused.
Or<void> sign_out_of(std::string_view server, std::string_view session) {
  const auto kept = tolva_client::Keys::load().session_at(server);
  if (!kept) return std::unexpected(worded("account.not_signed_in", {{"server", host(server)}}, {}, 11));
  const tolva_client::Server client(std::string(server), *kept, kTimeLimit);
  auto ended = client.logout(tolva_client::Ending{.which = tolva_client::Ending::Named{.id = std::string(session)}});
  if (!ended) return std::unexpected(problem_of(ended.error()));
  return {};
}

Or<std::vector<std::string>> sign_out(const std::optional<std::string>& server, bool everywhere) {
  std::vector<std::string> said;
  auto ended = account::logout(server, everywhere, temporary_folder(),
                               [&](std::string_view line) { said.emplace_back(line); });
  if (!ended) return std::unexpected(Problem::from(ended.error()));
  return said;
}

Or<std::optional<Account>> account(std::string_view server) {
  const auto keys = tolva_client::Keys::load();
  const auto session = keys.session_at(server);
  if (!session) return std::nullopt;
  const tolva_client::Server client(std::string(server), *session, kTimeLimit);
  auto owner = client.me();
  if (!owner) {
    const auto& error = owner.error();
    // Only these two statuses from the server count as a refused session; other failures leave the
    // kept session alone and are returned as a problem.
    if (error.kind == tolva_client::TolvaErrorKind::Server && (error.status == 401 || error.status == 403)) {
      forget_refused_session(server, *session);
      return std::nullopt;
    }
    return std::unexpected(problem_of(error));
  }
  const auto& person = owner->person;
  // The keys file is updated only when the id, name or email differs, so repeated looks do not
  // rewrite it; an answer without an id changes nothing.
  if (!person.id.empty() && (person.id != keys.id || person.name != keys.name || person.email != keys.email)) {
    keep_person(server, *session, person);
  }
  return account_of(server, *owner);
}

}  // namespace tarnel::app::server
