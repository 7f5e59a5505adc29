// Signing this computer in to a coordination server, in the browser or
// with a code typed elsewhere, out of it again, and saying who it is.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "account/browser_sign_in.h"
#include "account/code_sign_in.h"
#include "account/logout.h"
#include "account/server_for.h"
#include "account/whoami.h"
#include "cli/in_game.h"
#include "cli/runners.h"
#include "platform/try.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva_client::SignedIn;

// How often the listener is looked at while the person is in the browser:
// soon enough to feel immediate, rare enough to cost nothing.
constexpr auto kLookEvery = 100ms;

std::optional<std::string> named_server(const Invocation& call) {
  if (call.operands.empty()) return std::nullopt;
  return call.operands.front();
}

// " as {who}", as the server named the person; nothing when it named nobody.
std::string as_whom(const tolva_client::Person& person) {
  if (!person.name.empty()) return " as " + person.name;
  if (!person.email.empty()) return " as " + person.email;
  return person.id.empty() ? "" : " as " + person.id;
}

TarnelResult<SignedIn> in_browser(const std::string& server, Terminal& terminal) {
  account::Begun begun = TARNEL_TRY(account::begin(server));
  if (account::open_browser(begun.page)) {
    terminal.say("Sign in in the browser window that opened.");
  } else {
    terminal.say("Open this page in a browser on this computer to sign in:");
    terminal.say("    " + begun.page);
  }
  for (;;) {
    if (auto session = TARNEL_TRY(begun.look())) return std::move(*session);
    std::this_thread::sleep_for(kLookEvery);
  }
}

TarnelResult<SignedIn> with_code(const std::string& server, Terminal& terminal) {
  const tolva_client::Device device = TARNEL_TRY(account::ask_for_code(server));
  terminal.say("On another computer or a phone, open " + device.verification_uri + " and type:");
  terminal.say("    " + device.user_code);
  terminal.say("The page says which computer it lets in. Only go on if it is this one, and you asked for this.");
  return account::wait_for_code(server, device);
}

TarnelResult<void> sign_in(const Invocation& call, Terminal& terminal) {
  const std::string server = TARNEL_TRY(account::server_for(named_server(call), fs::current_path()));
  const SignedIn session = call.has("--code") ? TARNEL_TRY(with_code(server, terminal))
                                              : TARNEL_TRY(in_browser(server, terminal));
  TARNEL_TRY(account::keep(server, session));
  terminal.say("✓ Signed in to " + account::without_scheme(server) + as_whom(session.person) + ".");
  return {};
}

}  // namespace

Exit run_login(const Invocation& call, Terminal& terminal) { return finish(terminal, sign_in(call, terminal)); }

Exit run_logout(const Invocation& call, Terminal& terminal) {
  const auto out = [&](std::string_view line) { terminal.say(line); };
  return finish(terminal, account::logout(named_server(call), call.has("--all"), fs::current_path(), out));
}

Exit run_whoami(const Invocation&, Terminal& terminal) {
  return finish(terminal, account::whoami([&](std::string_view line) { terminal.say(line); }));
}

}  // namespace tarnel::cli
