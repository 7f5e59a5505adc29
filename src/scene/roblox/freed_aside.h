#pragma once
// Letting go of documents on threads of their own. A large place is millions
// of small allocations, and freeing them one by one takes about as long as a
// good part of reading them; a merge that no longer needs a version lets it
// go while it does the rest. Ending a FreedAside waits for every free it
// began. Where no thread can be started, the document is freed at once.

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

  void free(Document doc) {
    try {
      threads_.emplace_back([gone = std::move(doc)]() mutable { const Document freed = std::move(gone); });
    } catch (const std::system_error&) {
      // The lambda, and the document with it, is dropped here.
    }
  }

 private:
  std::vector<std::jthread> threads_;
};

}  // namespace tarnel::scene::roblox
