#include "verbs/ossel/join/server_words.h"

#include <utility>

namespace tarnel::verbs::ossel::join {

TarnelError server_error(tolva_client::TolvaError error) {
  if (tolva_client::is_retryable_status(error)) {
    return TarnelError("Could not reach Tarnel.")
        .hint("Check your internet connection and try again.")
        .details(error.to_string());
  }
  return TarnelError::from(std::move(error));
}

}  // namespace tarnel::verbs::ossel::join
