/*
 * Maps a failed sign-in to the error the person sees: a passing server fault first, then known
 * refusal codes, and anything else handed to TarnelError::from.
 */
#include "account/sign_in_errors.h"

#include <utility>

namespace tarnel::account {

TarnelError code_expired() {
  return TarnelError("The code was not used in time, so this computer was not signed in.")
      .hint("Try again: tarnel login --code");
}

TarnelError exchange_error(tolva_client::TolvaError error) {
  // Tested before the codes, so a retryable failure is reported as being offline whatever code it
  // carries; its own text survives in the details.
  if (tolva_client::is_retryable_status(error)) {
    return tolva_client::offline_error().details(error.to_string());
  }
  if (error.kind == tolva_client::TolvaErrorKind::Server) {
    if (error.code == "invalid_grant") {
      return TarnelError("Tarnel did not take what the browser brought back, so this computer was not signed in.")
          .hint("Try again: tarnel login");
    }
    if (error.code == "access_denied") return TarnelError("This computer was not let in.");
    if (error.code == "expired_token") return code_expired();
  }
  return TarnelError::from(std::move(error));
}

}  // namespace tarnel::account
