/*
 * Runs one change, then reads the state again and returns both, so an error travels beside the
 * fresh reading instead of replacing it. The git and GitHub jobs end in look(), the server ones in
 * signed_in().
 */
#include "app/setup/jobs.h"

#include <utility>

#include "app/setup/credentials.h"
#include "app/setup/git_lfs.h"

namespace tarnel::app::setup {

namespace {

SetUpPair then_look(std::expected<void, Problem> done) {
  // The result starts as a success with no Installing; only an error replaces it.
  SetUpPair pair{std::optional<Installing>{}, {}};
  if (!done) pair.result = std::unexpected(std::move(done.error()));
  pair.standing = look();
  return pair;
}

SignInTriple then_signed_in(std::expected<void, Problem> done, tolva_client::Address address) {
  SignInTriple triple;
  if (!done) triple.problem = std::move(done.error());
  // Reads address before the next line moves it away.
  triple.signed_in = signed_in(address);
  triple.address = std::move(address);
  return triple;
}

}  // namespace

SetUpPair install_git_then_look() {
  std::expected<Installing, Problem> installed = install_git();
  SetUpPair pair{std::optional<Installing>{}, {}};
  if (installed) {
    pair.result = std::optional<Installing>(*installed);
  } else {
    pair.result = std::unexpected(std::move(installed.error()));
  }
  pair.standing = look();
  return pair;
}

SetUpPair install_git_lfs_then_look() { return then_look(install_git_lfs()); }

SetUpPair sign_out_of_github_then_look() { return then_look(sign_out()); }

SignInTriple sign_in_with_link(tolva_client::Address address, std::string link) {
  // Needs its own statement: nested in the call below, it could run after address had been moved
  // from.
  std::expected<void, Problem> done = sign_in_to(address, link);
  return then_signed_in(std::move(done), std::move(address));
}

SignInTriple sign_out_of_server(tolva_client::Address address) {
  std::expected<void, Problem> done = sign_out_of_tarnel(address);
  return then_signed_in(std::move(done), std::move(address));
}

}  // namespace tarnel::app::setup
