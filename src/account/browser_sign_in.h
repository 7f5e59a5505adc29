#pragma once
// Signing this computer in in the web browser: a listener on the loopback
// address receives the browser when the server's sign-in page sends it
// back, with a code that is exchanged, together with the secret verifier
// kept here, for a session.
//
//   Begun begun = TARNEL_TRY(account::begin(server));
//   account::open_browser(begun.page);
//   while (!(session = TARNEL_TRY(begun.look()))) sleep a little;
//   TARNEL_TRY(account::keep(server, *session));

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "platform/tcp.h"
#include "tolva_client/server.h"

namespace tarnel::account {

// How long a person has to sign in in the browser.
inline constexpr std::chrono::seconds kBrowserWait{600};

// One browser sign-in on its way. Dropping it closes the listener.
struct Begun {
  std::string page;      // the sign-in page to open in the browser
  std::string server;    // the server's base address
  std::string state;     // 24 random bytes, URL-safe base64
  std::string verifier;  // 32 random bytes, URL-safe base64; never leaves here but to the server
  std::string redirect;  // "http://127.0.0.1:{port}/callback"
  std::chrono::steady_clock::time_point deadline;
  platform::TcpListener listener;  // non-blocking, on 127.0.0.1

  // Takes at most one waiting connection and answers it. Nothing yet when
  // none was waiting, or it was not the browser coming back with this
  // sign-in's state; a session when it brought a code the server took; an
  // error that ends the sign-in otherwise, or once the deadline has passed.
  // Only a connection taken is waited on, for at most 2 seconds.
  TarnelResult<std::optional<tolva_client::SignedIn>> look();
};

// Opens the listener and makes the state, the verifier and the page.
TarnelResult<Begun> begin(std::string_view server);

// Keeps the session as this computer's for the server, with its person as
// the one signed in.
TarnelResult<void> keep(std::string_view server, const tolva_client::SignedIn& session);

// Starts the browser (TARNEL_BROWSER, else the system's) on the address;
// whether it could be started.
bool open_browser(std::string_view address);

}  // namespace tarnel::account
