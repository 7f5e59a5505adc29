// Sign-in routes: the browser page and its redirect, device codes, token
// exchanges and signing out.

#include "sha256/sha256.h"
#include "support/tolva_server/json_bits.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::testing::tolva_server {
namespace {

// Keeps letters, digits and "-._~" and writes other bytes as two hex digits: "/" is 0x2F, so its
// halves 2 and 15 give "%2F". The unsigned char keeps bytes above 127 from turning negative in
// isalnum and in the table index.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Response redirect(std::string location) {
  Response r;
  r.status = 302;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

}  // namespace

// Holds the lock for the whole request, so what it calls (bearer, device_poll, session_for) relies
// on that and must not take it again. The path and method together choose the branch; a known path
// with another method falls through to the 404.
Response TolvaServer::login_route(const Request& request) {
  std::lock_guard hold(lock_);
  const std::string& path = request.path;
  const std::string& method = request.method;
  Json body = parsed_body(request);

  if (path == "/login" && method == "GET") {
    auto redirect_uri = request.param("redirect_uri");
    auto challenge = request.param("code_challenge");
    auto state = request.param("state");
    if (!redirect_uri || !challenge || !state || request.param("code_challenge_method") != "S256") {
      return Response::refuse(400, "invalid_request", "The sign-in page was asked wrongly.");
    }
    if (!redirect_uri->starts_with("http://127.0.0.1:")) {
      return Response::refuse(400, "invalid_request", "The redirect must come back to this computer.");
    }
    // With no person set for the browser, the page acts as if sign-in was declined. The state goes
    // back on both outcomes so that the client can match the redirect to its request.
    if (browser_person_.empty()) {
      return redirect(*redirect_uri + "?error=access_denied&state=" + percent_encode(*state));
    }
    // The code remembers the challenge and redirect it was asked with; /login/token compares both
    // before it gives out a session.
    std::string code = "code" + std::to_string(++counter_);
    codes_[code] = {*challenge, *redirect_uri, browser_person_, request.param("computer").value_or("")};
    return redirect(*redirect_uri + "?code=" + code + "&state=" + percent_encode(*state));
  }
  if (path == "/login/done" && method == "GET") {
    return Response::bytes(200, Bytes{'d', 'o', 'n', 'e'}, "text/plain");
  }
  if (path == "/login/device" && method == "POST") {
    // One number makes both codes: a counter that becomes 7 gives "dev7" for the client to poll
    // with and "WXYZ-1007" for the person to type.
    ++counter_;
    std::string device = "dev" + std::to_string(counter_);
    std::string user = "WXYZ-" + std::to_string(1000 + counter_);
    DeviceGrant grant;
    grant.user_code = user;
    grant.computer = text_of(body, "computer");
    // The interval is copied into the grant because slow_down answers raise it for this one code,
    // while the server's setting stays as it was.
    grant.interval = device_timing_.interval;
    grant.expires = std::chrono::steady_clock::now() + std::chrono::seconds(device_timing_.expires_in);
    devices_[device] = grant;
    Json answer = Json::obj({{"device_code", Json(device)},
                             {"user_code", Json(user)},
                             {"verification_uri", Json(base() + "/login/device")},
                             {"verification_uri_complete", Json(base() + "/login/device?code=" + user)},
                             {"expires_in", Json::number(std::to_string(device_timing_.expires_in))},
                             {"interval", Json::number(std::to_string(device_timing_.interval))}});
    return Response::json(200, answer.to_string());
  }
  // Makes a new session and the answer that carries its token. For person "me" and a counter that
  // becomes 4, the token is "sess-me-4" and the session id "s4"; the id, not the token, is what a
  // logout names to end another session. Shared by the code and device grants, and called only
  // while the lock is held.
  auto session_for = [&](const std::string& person, const std::string& computer) {
    // Appended piece by piece: g++ 12 warns wrongly about "literal" + string.
    std::string token = "sess-";
    token += person;
    token += "-" + std::to_string(++counter_);
    sessions_[token] = {"s" + std::to_string(counter_), person, computer, now_seconds(), now_seconds()};
    const Person& p = people_[person];
    Json answer = Json::obj({{"token", Json(token)},
                             {"me", Json::obj({{"id", Json(p.id)}, {"name", Json(p.name)},
                                               {"email", Json(p.email)}})}});
    return Response::json(200, answer.to_string());
  };
  if (path == "/login/token" && method == "POST") {
    std::string grant = text_of(body, "grant_type");
    if (grant == "authorization_code") {
      auto found = codes_.find(text_of(body, "code"));
      if (found == codes_.end()) return Response::refuse(400, "invalid_grant", "No such code.");
      // Copied out, then erased before any check, so a code works once: even a failed proof uses
      // it up.
      CodeGrant grant_of = found->second;
      codes_.erase(found);
      std::string verifier = text_of(body, "code_verifier");
      auto digest = sha256::hash(verifier);
      // The proof of PKCE: the hash of the verifier sent now must equal the challenge given to the
      // login page, and the redirect must be repeated exactly.
      if (sha256::base64url(digest) != grant_of.challenge ||
          text_of(body, "redirect_uri") != grant_of.redirect) {
        return Response::refuse(400, "invalid_grant", "The proof does not match.");
      }
      return session_for(grant_of.person, grant_of.computer);
    }
    if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
      return device_poll(text_of(body, "device_code"), session_for);
    }
    return Response::refuse(400, "unsupported_grant_type", "Unknown grant.");
  }
  if (path == "/login/logout" && method == "POST") {
    auto who = bearer(request);
    // A game or machine key also passes bearer() but has no session to end, so it is refused here.
    if (!who || !who->session) return Response::refuse(401, "unauthorized", "Sign in first.");
    // bearer() has already found the header and its "Bearer " prefix, whose 7 characters are cut
    // off here.
    std::string token = request.header("authorization")->substr(7);
    // "all" must be the JSON value true; otherwise a named session is ended, or, when none is
    // named, the one that made the request.
    if (const Json* all = body.get("all"); all && all->if_bool() && *all->if_bool()) {
      std::erase_if(sessions_, [&](const auto& s) { return s.second.person == *who->person; });
    } else if (body.get("session")) {
      std::string id = text_of(body, "session");
      // The id must belong to the caller's own person. An id that matches nothing removes nothing
      // and still gets the 200 below.
      std::erase_if(sessions_, [&](const auto& s) {
        return s.second.person == *who->person && s.second.id == id;
      });
    } else {
      sessions_.erase(token);
    }
    return Response::json(200, "{}");
  }
  return Response::refuse(404, "not_found", "No such route.");
}

// One poll of a device code, with the refusals of RFC 8628 in its order:
// a code run out, refused, asked for too soon, or not yet used.
Response TolvaServer::device_poll(
    const std::string& device_code,
    const std::function<Response(const std::string&, const std::string&)>& session_for) {
  auto found = devices_.find(device_code);
  if (found == devices_.end()) return Response::refuse(400, "invalid_grant", "No such code.");
  DeviceGrant& grant = found->second;
  const auto now = std::chrono::steady_clock::now();
  // Worked out before last_poll is overwritten below, or each poll would be compared with itself.
  // A first poll has no last_poll and is never early.
  const bool early = device_timing_.slow_down_when_early && grant.last_poll &&
                     now - *grant.last_poll < std::chrono::seconds(grant.interval);
  grant.last_poll = now;
  ++grant.polls;
  if (now >= grant.expires) {
    devices_.erase(found);
    return Response::refuse(400, "expired_token", "The code ran out.");
  }
  if (grant.refused) {
    devices_.erase(found);
    return Response::refuse(400, "access_denied", "The person said no.");
  }
  // polls already includes this one, so a 2 in slow_down_polls slows the second poll. With an
  // interval of 5, a poll 3 seconds after the last is early and raises the interval to 10, which
  // the next poll is measured against.
  if (early || device_timing_.slow_down_polls.count(grant.polls)) {
    grant.interval += 5;
    return Response::refuse(400, "slow_down", "Ask less often.");
  }
  if (!grant.person) return Response::refuse(400, "authorization_pending", "Waiting for the person.");
  // grant refers into devices_, so the values are copied before the entry goes. Erasing it makes
  // the device code good for one session.
  const std::string person = *grant.person;
  const std::string computer = grant.computer;
  devices_.erase(found);
  return session_for(person, computer);
}

}  // namespace tarnel::testing::tolva_server
