/*
 * Runs GitHub's device flow from the first request to a credential git has stored. begin_sign_in
 * asks for a code, and ask_after is then called with that Code, one poll per call. polled sorts
 * each answer into a variant, and only a Token goes on to github_user, keep_token and
 * git_identity, in that order. No state is kept here between calls: the caller holds the Code and
 * does the waiting.
 */
#include "app/setup/github_sign_in.h"

#include <algorithm>

#include "app/messages/messages.h"
#include "app/setup/settings.h"
#include "json/json.h"
#include "text/text.h"

#ifndef TARNEL_GITHUB_CLIENT_ID
#define TARNEL_GITHUB_CLIENT_ID ""
#endif

namespace tarnel::app::setup {

using messages::word;

namespace {

// A failed parse gives null, so callers can hand over the result of Json::parse unchecked. They
// hold that result in a local for as long as they use the pointer.
const Json* member(const std::expected<Json, std::string>& json, std::string_view key) {
  return json ? json->get(key) : nullptr;
}

const std::string* string_member(const std::expected<Json, std::string>& json,
                                 std::string_view key) {
  const Json* found = member(json, key);
  return found ? found->if_string() : nullptr;
}

std::optional<std::int64_t> whole_member(const std::expected<Json, std::string>& json,
                                         std::string_view key) {
  const Json* found = member(json, key);
  return found ? found->as_i64() : std::nullopt;
}

// Takes the first of three that is there: the description, the error code, the raw body. A body
// that is not JSON, such as an HTML page, fails both lookups and comes back trimmed.
std::string refusal_details(std::string_view body) {
  auto json = Json::parse(body);
  if (auto* description = string_member(json, "error_description")) return *description;
  if (auto* error = string_member(json, "error")) return *error;
  return std::string(text::trim(body));
}

Problem problem(std::string key, std::string details = {}, std::vector<std::string> hints = {}) {
  return Problem::from(TarnelError(word(key)).details(details).hints(hints));
}

// git ran: its complaint, which explains a helper that kept nothing.
std::expected<std::string, Problem> approve(const std::string& description) {
  // Two failures are told apart: git could not be run, or it ran and reported an error. On success
  // the complaint is still returned, because keep_token needs it if the token later turns out not
  // to be stored.
  auto approved = approve_credential(description);
  if (!approved) return std::unexpected(Problem::from(approved.error()));
  if (!approved->ok)
    return std::unexpected(problem("setup_error.nowhere_to_keep", approved->complaint()));
  return approved->complaint();
}

// git reads credentials, and curl its settings, a line at a time: a line
// break in a token or login would let GitHub's answer write lines of its
// own (another host, another user, another header).
bool fits_one_line(std::string_view text) {
  // The bytes are taken as unsigned: as signed chars, those of a UTF-8 letter would be negative,
  // fall below 0x20 and be refused. Tabs are refused too, and an empty text passes.
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Keeps the token, then reads it back: a helper may take it and keep
// nothing, so only what git gives back counts as kept.
std::expected<void, Problem> keep_token(const GitHubUser& user, const std::string& token) {
  // Only the login is tested here; the token must have passed fits_one_line already, as ask_after
  // sees to.
  if (!fits_one_line(user.login)) return std::unexpected(problem("setup_error.unreadable"));
  if (auto helper = credential_helper(false); !helper) return std::unexpected(helper.error());
  const std::string description = keeping_description(user.login, token);
  auto complaint = approve(description);
  if (!complaint) return std::unexpected(complaint.error());
  // A different token that git still gives back fails this test as well. The second round, with
  // credential_helper(true), runs only then, and approves the same description again.
  if (stored_token() != token) {
    if (auto helper = credential_helper(true); !helper) return std::unexpected(helper.error());
    complaint = approve(description);
    if (!complaint) return std::unexpected(complaint.error());
  }
  // There is no third round. The complaint is the one from the latest approve, so after a second
  // round it replaces the first.
  if (stored_token() != token)
    return std::unexpected(problem("setup_error.nowhere_to_keep", *complaint));
  return {};
}

}  // namespace

// With neither value, begin_sign_in and ask_after both stop at setup_error.no_sign_in before a
// request goes out.
std::optional<std::string> github_client_id() {
  if (auto given = env_text("TARNEL_GITHUB_CLIENT_ID"); given && !text::trim(*given).empty())
    return given;
  const std::string built_in = TARNEL_GITHUB_CLIENT_ID;
  if (built_in.empty()) return std::nullopt;
  return built_in;
}

// The three strings are required, and without one of them there is no Code. The two numbers are
// optional: missing or negative, they leave the defaults of 5 and 900 seconds.
std::optional<Code> code(std::string_view body) {
  auto json = Json::parse(body);
  const auto* user_code = string_member(json, "user_code");
  const auto* verification_uri = string_member(json, "verification_uri");
  const auto* device_code = string_member(json, "device_code");
  if (!user_code || !verification_uri || !device_code) return std::nullopt;
  Code read{*user_code, *verification_uri, *device_code};
  if (auto interval = whole_member(json, "interval"); interval && *interval >= 0) {
    // An interval of 0 becomes 1, so a caller that waits this long between asks never asks without
    // a pause. For example 0 gives 1, 8 gives 8, and -3 never gets here and leaves 5.
    read.interval = *interval == 0 ? 1 : static_cast<std::uint64_t>(*interval);
  }
  if (auto expires = whole_member(json, "expires_in"); expires && *expires >= 0) {
    read.expires_in = static_cast<std::uint64_t>(*expires);
  }
  return read;
}

// A non-empty token wins over any error member; an empty one is passed over and the error decides.
// What matches no known error ends as Refused, so every body gives some answer.
Polled polled(std::string_view body) {
  auto json = Json::parse(body);
  if (!json) return polled_as::Refused{std::string(text::trim(body))};
  if (auto* token = string_member(json, "access_token"); token && !token->empty())
    return polled_as::Token{*token};
  const auto* error_member = string_member(json, "error");
  const std::string error = error_member ? *error_member : "";
  if (error == "authorization_pending") return polled_as::Pending{};
  if (error == "slow_down") return polled_as::SlowDown{};
  if (error == "expired_token") return polled_as::Expired{};
  if (error == "access_denied") return polled_as::Denied{};
  // Reached by unknown error codes and by JSON with neither token nor error. Without a description
  // the text is the bare code, or empty when there is no error member.
  if (auto* description = string_member(json, "error_description"))
    return polled_as::Refused{*description};
  return polled_as::Refused{error};
}

std::expected<Code, Problem> begin_sign_in() {
  auto client_id = github_client_id();
  if (!client_id) return std::unexpected(problem("setup_error.no_sign_in"));
  auto answer = github_request(github().web + "/login/device/code",
                               {{"client_id", *client_id}, {"scope", "repo workflow"}}, {});
  if (!answer) return std::unexpected(Problem::from(answer.error()));
  // The HTTP status is not consulted: an answer that holds the three strings is a code, and any
  // other is a refusal explained by its body.
  if (auto read = code(answer->body)) return *read;
  return std::unexpected(problem("setup_error.refused", refusal_details(answer->body)));
}

// Has three outcomes that callers treat differently: a user, nothing when the token is turned
// down, and an error when the question could not be settled. look() shows the last as Unconfirmed
// but the second as signed out.
TarnelResult<std::optional<GitHubUser>> github_user(const std::string& token) {
  auto answer = github_request(github().api + "/user", {}, {"Authorization: Bearer " + token});
  if (!answer) return std::unexpected(answer.error());
  // Only 401 speaks against the token. A 403 or 500 goes on to the error below, so a passing fault
  // does not look like a sign-out.
  if (answer->status == 401) return std::nullopt;
  if (answer->status != 200) {
    return std::unexpected(
        TarnelError(word("setup_error.answered", {{"status", std::to_string(answer->status)}})));
  }
  auto user = me(answer->body);
  if (!user) return std::unexpected(TarnelError(word("setup_error.unreadable")));
  return user;
}

// Asks once and does not wait. Pending and SlowDown are ordinary results that tell the caller to
// ask again; expired, denied and refused come back as problems and end this Code.
std::expected<Waiting, Problem> ask_after(const Code& code) {
  auto client_id = github_client_id();
  if (!client_id) return std::unexpected(problem("setup_error.no_sign_in"));
  auto answer = github_request(github().web + "/login/oauth/access_token",
                               {{"client_id", *client_id},
                                {"device_code", code.device_code},
                                {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}},
                               {});
  if (!answer) return std::unexpected(Problem::from(answer.error()));
  const Polled said = polled(answer->body);
  if (std::holds_alternative<polled_as::Pending>(said)) return Waiting{Waiting::Kind::Pending, {}};
  if (std::holds_alternative<polled_as::SlowDown>(said))
    return Waiting{Waiting::Kind::SlowDown, {}};
  if (std::holds_alternative<polled_as::Expired>(said)) {
    return std::unexpected(
        problem("setup_error.expired", {}, {word("setup_error.sign_in_again_for_new")}));
  }
  if (std::holds_alternative<polled_as::Denied>(said))
    return std::unexpected(problem("setup_error.denied"));
  if (const auto* refused = std::get_if<polled_as::Refused>(&said)) {
    return std::unexpected(problem("setup_error.refused", refused->text));
  }
  // std::get throws on any other alternative, so the five others must have returned above. A new
  // member of Polled needs its own branch before this line.
  const std::string& token = std::get<polled_as::Token>(said).access_token;
  // Must come before github_user, which puts the token into a header line, and before keep_token,
  // which puts it into git's description.
  if (!fits_one_line(token)) return std::unexpected(problem("setup_error.unreadable"));
  auto user = github_user(token);
  if (!user) return std::unexpected(Problem::from(user.error()));
  if (!*user)
    return std::unexpected(
        problem("setup_error.own_not_taken", {}, {word("setup_error.sign_in_again")}));
  // git's identity is filled in only once the token is known to be kept, so a sign-in that fails
  // here leaves the identity as it was.
  if (auto kept = keep_token(**user, token); !kept) return std::unexpected(kept.error());
  git_identity(**user);
  return Waiting{Waiting::Kind::SignedIn, {GitHubState::Kind::SignedIn, (*user)->login}};
}

}  // namespace tarnel::app::setup
