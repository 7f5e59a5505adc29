#pragma once
// Letting go of documents, or of the scenes they held, on threads of their
// own. A large place is millions of small allocations, and freeing them one
// by one takes about as long as a good part of reading them; a merge that no
// longer needs a version lets it go while it does the rest. Ending a
// FreedAside waits for every free it began. Where no thread can be started,
// the value is freed at once.

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "scene/roblox/document.h"

namespace tarnel::scene::roblox {

class FreedAside {
 public:
  FreedAside() = default;
  FreedAside(const FreedAside&) = delete;
  FreedAside& operator=(const FreedAside&) = delete;

  // A document, or a part of one (a scene it no longer holds).
  template <typename T>
  void free(T value) {
    try {
      threads_.emplace_back([gone = std::move(value)]() mutable { const T freed = std::move(gone); });
    } catch (const std::system_error&) {
      // The lambda, and the value with it, is dropped here.
    }
  }

 private:
  std::vector<std::jthread> threads_;
};

}  // namespace tarnel::scene::roblox
