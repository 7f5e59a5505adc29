/*
 * Signs this computer in to a server, by a pasted link or through the browser, and out again.
 * sign_in_to does the whole of the first way in one call. The second takes two: begin_at_browser
 * returns a Begun, and look_at_browser waits on that same Begun. signed_in reads the outcome back
 * from the stored keys.
 */
#include "app/setup/tolva_sign_in.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "account/logout.h"
#include "app/messages/messages.h"
#include "platform/browser.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "tolva_client/server.h"
#include "verbs/ossel/join/link.h"

namespace tarnel::app::setup {

namespace fs = std::filesystem;
using messages::word;
using tolva_client::Address;
using tolva_client::Keys;

namespace {

constexpr std::chrono::seconds server_time_limit{15};

Problem problem(std::string key, std::vector<std::string> hints = {},
                messages::Values values = {}) {
  return Problem::from(TarnelError(word(key, values)).hints(hints));
}

// A refused key keeps nothing; any other failure to ask is no reason to
// drop a key the user was given, so it is kept unconfirmed.
std::expected<std::optional<tolva_client::KeyOwner>, Problem> owner_of(const Address& link) {
  // Dereferences link.key, so the caller must have made sure there is one, as sign_in_to does.
  tolva_client::Server server(link.server, *link.key, server_time_limit);
  auto owner = server.me();
  if (owner) return *owner;
  const auto& error = owner.error();
  if (error.kind == tolva_client::TolvaErrorKind::Server &&
      (error.status == 401 || error.status == 403)) {
    return std::unexpected(Problem::from(TarnelError::from(error)));
  }
  // Nothing here means the owner is unknown, for instance after a timeout or a 500, not that the
  // key is bad.
  return std::nullopt;
}

}  // namespace

SignedIn signed_in(const Address& address) {
  // Loaded anew on each call, so a change saved a moment ago is seen. A key belongs to the full
  // address, a session to its server alone.
  const Keys keys = Keys::load();
  return {std::string(text::trim(keys.name)), keys.key(address).has_value(),
          keys.session_at(address.server).has_value()};
}

std::expected<void, Problem> sign_in_to(const Address& address, std::string_view link_text) {
  auto link = Address::parse(link_text);
  if (!link || !link->key)
    return std::unexpected(problem("setup_error.no_key", {word("setup_error.ask_for_link")}));
  // Server, org and game must all match, so a link for another game is turned away before its key
  // is sent or stored.
  if (link->server != address.server || link->org != address.org || link->game != address.game) {
    return std::unexpected(problem("setup_error.another_game", {}, {{"game", link->game}}));
  }
  // An invitation is redeemed instead of stored as a key: redeem_link gets the whole link text,
  // and owner_of and set_key below are skipped.
  if (link->key->starts_with(tolva_client::kInvitationPrefix)) {
    auto redeemed = verbs::ossel::join::redeem_link(link_text);
    if (!redeemed) return std::unexpected(Problem::from(redeemed.error()));
    return {};
  }
  auto owner = owner_of(*link);
  if (!owner) return std::unexpected(owner.error());
  // Under the keys file's lock: a sign-in in a terminal or another window
  // at the same moment loses nothing of its own.
  auto saved = Keys::update([&](Keys& keys) {
    // Id, name and email change together or not at all. With an unknown owner or a blank name the
    // earlier identity stays, but the key is still set below.
    if (*owner && !text::trim((*owner)->person.name).empty()) {
      keys.id = (*owner)->person.id;
      keys.name = (*owner)->person.name;
      // Cleared for an owner that is not a person, so that an earlier person's email does not stay
      // beside the new name.
      keys.email = (*owner)->kind == "person" ? (*owner)->person.email : "";
    }
    keys.set_key(address, *link->key);
  });
  if (!saved) return std::unexpected(Problem::from(TarnelError::from(saved.error())));
  return {};
}

// begin must come first, since the page to open is taken from the Begun. If the page does not
// open, the Begun is let go and the user is pointed to a link instead.
std::expected<std::shared_ptr<account::Begun>, Problem> begin_at_browser(
    const std::string& server, const OpenPage& open_page) {
  auto begun = account::begin(server);
  if (!begun) return std::unexpected(Problem::from(begun.error()));
  auto kept = std::make_shared<account::Begun>(std::move(*begun));
  if (!open_page(kept->page))
    return std::unexpected(problem("setup_error.no_browser", {word("setup_error.use_a_link")}));
  return kept;
}

// Blocks the calling thread until the deadline at the latest, looking about five times a second.
// True means the sign-in was also stored by account::keep; failing to store it is a problem, not
// false.
std::expected<bool, Problem> look_at_browser(const std::string& server, account::Begun& begun) {
  // Past the deadline the listener answers an error; running out of time
  // here only means nobody finished in the browser.
  while (std::chrono::steady_clock::now() < begun.deadline) {
    auto looked = begun.look();
    if (!looked) return std::unexpected(Problem::from(looked.error()));
    // An empty answer without an error means the browser is not finished yet, so the loop sleeps
    // and looks again.
    if (*looked) {
      if (auto kept = account::keep(server, **looked); !kept)
        return std::unexpected(Problem::from(kept.error()));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

std::expected<void, Problem> sign_out_of_tarnel(const Address& address) {
  auto ended =
      account::logout(address.server, false, fs::temp_directory_path(), [](std::string_view) {});
  if (!ended) return std::unexpected(Problem::from(ended.error()));
  return {};
}

bool open_link(const std::string& address) {
  return platform::open_in_browser(address);
}

}  // namespace tarnel::app::setup
