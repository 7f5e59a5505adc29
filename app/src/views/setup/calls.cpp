/*
 * Looks once at a browser sign-in and, when a session has come, keeps it before answering true; a
 * failure of either step becomes a Problem.
 */
#include "app/views/setup/calls.h"

namespace tarnel::app::views::setup {

std::expected<bool, work::Problem> look_once_at_browser(const std::string& server, account::Begun& begun) {
  auto looked = begun.look();
  if (!looked) return std::unexpected(work::Problem::from(looked.error()));
  if (!*looked) return false;
  if (auto kept = account::keep(server, **looked); !kept) return std::unexpected(work::Problem::from(kept.error()));
  return true;
}

}  // namespace tarnel::app::views::setup
