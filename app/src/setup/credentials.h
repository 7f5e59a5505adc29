#pragma once
// The GitHub sign-in is kept where git keeps credentials, reached through
// "git credential" and whichever helper the user's git has for GitHub.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/work/work.h"
#include "error/error.h"
#include "git/git.h"

namespace tarnel::app::setup {

using work::Problem;

struct Credential {
  std::string username;
  std::string password;  // never empty
};

struct GitHubUser {
  std::string login;
  std::string id;  // the JSON number as GitHub wrote it
  std::optional<std::string> name;
};

// What git's credential store holds for GitHub; every failure is none.
std::optional<Credential> stored_credential();
std::optional<std::string> stored_token();

// Reads what "git credential fill" printed.
std::optional<Credential> credential(std::string_view output);
std::optional<std::string> credential_field(std::string_view output, std::string_view key);

// The text "git credential" reads: to ask, or with a user and password to
// keep or remove.
std::string asking_description();
std::string keeping_description(std::string_view username, std::string_view password);

// Makes sure git has a credential helper for GitHub. Unless forced, one
// already set (the user's own choice too) is left alone.
std::expected<void, Problem> credential_helper(bool force);

TarnelResult<git::Output> approve_credential(const std::string& description);

// Removes the stored GitHub credential and reads the store again: while
// the token is still there, git's complaint is the problem.
std::expected<void, Problem> sign_out();

std::optional<GitHubUser> me(std::string_view body);

// Fills in git's global user.name and user.email where they are unset.
void git_identity(const GitHubUser& user);

}  // namespace tarnel::app::setup
