#pragma once
// The set-up panel's jobs that change this computer or a sign-in. Each reads
// the standing again afterwards, whether the change worked or not, so the
// panel shows what is true now beside what went wrong.

#include <expected>
#include <optional>
#include <string>

#include "app/setup/standing.h"
#include "app/setup/tolva_sign_in.h"
#include "tolva_client/address.h"

namespace tarnel::app::setup {

struct SetUpPair {
  // Only installing git fills the Installing.
  std::expected<std::optional<Installing>, Problem> result;
  Standing standing;
};

struct SignInTriple {
  std::optional<Problem> problem;
  SignedIn signed_in;
  tolva_client::Address address;  // the one the job was given
};

SetUpPair install_git_then_look();
SetUpPair install_git_lfs_then_look();
SetUpPair sign_out_of_github_then_look();

SignInTriple sign_in_with_link(tolva_client::Address address, std::string link);
SignInTriple sign_out_of_server(tolva_client::Address address);

}  // namespace tarnel::app::setup
