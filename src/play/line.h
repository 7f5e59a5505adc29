#pragma once
// The fetch line: the objects of one release (tree nodes, chunks, link
// texts) asked of the game's server in batches by several threads, with a
// byte budget that grows while answers come whole, and bounded retries with
// a growing wait while the server is busy or out of reach.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "tolva_client/tolva.h"

namespace tarnel::play {

struct Wanted {
  cas::Hash32 id;
  std::uint32_t size = 0;  // expected; steers threads and batches only
};

// An error stops the fetch; true takes the object; false says it is not
// what its id says (it is asked once more).
using Consumer = std::function<TarnelResult<bool>(const tolva_client::Object&)>;

// The base retry wait from TARNEL_RETRY_MS's text (none: unset).
std::chrono::milliseconds retry_wait_of(const std::optional<std::string>& text);
// The wait before asking again after `failures` failures in a row: the base
// doubled for each failure after the first, never above an hour.
std::chrono::milliseconds wait_after(std::chrono::milliseconds retry, std::uint32_t failures);
// Threads for wanted objects of `total` expected bytes: one, and one more
// per whole MiB up to five more.
std::size_t threads_for(std::uint64_t total);

class Line {
 public:
  // The client must outlive the line.
  Line(const tolva_client::Tolva& tolva, std::string channel);
  Line(const Line&) = delete;

  TarnelResult<void> bring(const std::vector<Wanted>& wanted, const Consumer& consumer,
                           const std::function<void()>& progress);

  std::uint64_t received() const { return received_.load(); }
  std::chrono::milliseconds retry() const { return retry_; }

 private:
  struct Queue;
  void ask(Queue& queue, const Consumer& consumer);

  const tolva_client::Tolva& tolva_;
  std::string channel_;
  std::chrono::milliseconds retry_;
  std::atomic<std::uint64_t> received_{0};
};

}  // namespace tarnel::play
