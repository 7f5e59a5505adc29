#pragma once
// The set-up's row for the coordination server of the game in hand: is a
// key kept for the game, a session for its server, and the ways to get
// them (a pasted link with a key, or the browser) or to sign out.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/browser_sign_in.h"
#include "app/work/work.h"
#include "tolva_client/address.h"

namespace tarnel::app::setup {

using work::Problem;

struct SignedIn {
  std::string name;  // the person kept on this computer, trimmed
  bool has_key = false;
  bool has_session = false;
};

SignedIn signed_in(const tolva_client::Address& address);

// Keeps the key of a pasted link for `address`; the link must be to that
// same game. An invitation code is redeemed instead.
std::expected<void, Problem> sign_in_to(const tolva_client::Address& address,
                                        std::string_view link);

using OpenPage = std::function<bool(const std::string&)>;
std::expected<std::shared_ptr<account::Begun>, Problem> begin_at_browser(const std::string& server,
                                                                         const OpenPage& open_page);
// Waits for the browser (at most ten minutes); whether a sign-in came.
std::expected<bool, Problem> look_at_browser(const std::string& server, account::Begun& begun);

std::expected<void, Problem> sign_out_of_tarnel(const tolva_client::Address& address);

// Opens an address in the user's browser (xdg-open on Linux).
bool open_link(const std::string& address);

}  // namespace tarnel::app::setup
