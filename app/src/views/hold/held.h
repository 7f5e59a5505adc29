#pragma once
// Whether a part of a scene is already held, and by whom: a teammate's
// hold that overlaps it, or a hold of this folder's own work that covers it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verbs/locks/lock.h"

namespace tarnel::app::views::hold {

struct HeldMark {
  enum class Kind { Free, Here, By };
  Kind kind = Kind::Free;
  std::string holder{};  // By: who holds it

  bool held() const { return kind != Kind::Free; }
  friend bool operator==(const HeldMark&, const HeldMark&) = default;
};

// Another work's hold wins over this work's own: a teammate's overlap is
// what the person must hear about. With no work in progress every hold is
// another's.
HeldMark held_state(const std::vector<verbs::locks::Lock>& locks, const std::optional<std::string>& work,
                    std::string_view target);

}  // namespace tarnel::app::views::hold
