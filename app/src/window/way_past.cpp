#include "app/window/way_past.h"

#include "app/messages/messages.h"

namespace tarnel::app::window {

namespace {

// Error kinds an offer answers: names that look private, checks that
// could not run here, unsaved changes in the way, Git LFS missing.
constexpr std::uint8_t kPrivate = 2, kUnchecked = 4, kNoLfs = 7, kUnsaved = 9;

WayPast offer(std::string_view key, work::Action action) {
  return WayPast{.label = messages::word(key), .action = std::move(action)};
}

}  // namespace

std::optional<WayPast> way_past_texts(const work::Action& failed, const work::Problem& problem) {
  const std::uint8_t kind = problem.kind;
  if (const auto* saving = std::get_if<work::Saving>(&failed)) {
    if (kind != kPrivate || problem.list != work::Problem::List::Names) return std::nullopt;
    work::Saving again = *saving;
    again.allowed = problem.names;
    return offer("way_past.save", std::move(again));
  }
  if (const auto* shipping = std::get_if<work::Shipping>(&failed)) {
    if (kind != kUnchecked) return std::nullopt;
    work::Shipping again = *shipping;
    again.unchecked = true;
    return offer("way_past.ship", std::move(again));
  }
  if (const auto* bringing = std::get_if<work::BringingBack>(&failed)) {
    if (kind != kUnsaved) return std::nullopt;
    work::BringingBack again = *bringing;
    again.replace = true;
    return offer("way_past.replace", std::move(again));
  }
  if (std::holds_alternative<work::FillingIn>(failed)) {
    // Without Git LFS a second try fails the same way; the set-up offers it.
    if (kind == kNoLfs) return std::nullopt;
    return offer("way_past.retry", work::FillingIn{});
  }
  if (const auto* releasing = std::get_if<work::Releasing>(&failed)) {
    work::Releasing again = *releasing;
    if (kind == kPrivate && problem.list == work::Problem::List::ReleaseNames) {
      again.force = true;
      return offer("way_past.release", std::move(again));
    }
    if (kind == kUnchecked) {
      again.unchecked = true;
      return offer("way_past.ship", std::move(again));
    }
  }
  return std::nullopt;
}

}  // namespace tarnel::app::window
