#pragma once
// The window's side of the live line: one thread, "tarnel-line", keeps the
// game's line open, hands every event to the window, tells the window's
// latest presence, and opens the line again after a growing wait when it is
// lost. The window holds only a `Line`, which queues messages for that
// thread and never blocks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "tolva_client/live.h"
#include "tolva_client/presence.h"
#include "tolva_client/tolva.h"

namespace tarnel::app::live {

using tolva_client::LiveEvent;
using tolva_client::Presence;

struct Tell {
  Presence presence;
};
// The line opened by attempt `attempt` has ended.
struct Lost {
  std::uint64_t attempt = 0;
};
struct Stop {};
using Say = std::variant<Tell, Lost, Stop>;

struct Up {};
struct Down {};
using Heard = std::variant<LiveEvent, Up, Down>;
// Called from the line's threads; must be quick and safe anywhere.
using Hear = std::function<void(Heard)>;

// The shortest and longest waits before opening the line again, and how
// long a line must have lasted for the waits to start again from the
// shortest.
inline constexpr std::chrono::seconds kFirstWait{1};
inline constexpr std::chrono::seconds kLongestWait{60};
inline constexpr std::chrono::seconds kLastedLongEnough{20};

using Instant = std::chrono::steady_clock::time_point;

// The thread's time, so that tests move it by hand instead of waiting
// minutes for the longest waits.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Waits on `wake` (whose mutex `held` holds) until it is notified or this
  // clock reaches `deadline`; may return early.
  virtual void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                          Instant deadline) = 0;
};
std::shared_ptr<Clock> steady_clock();

// Many senders, one receiver, no bound.
class Channel {
 public:
  void send(Say say);
  Say receive();
  // Nothing once the clock has reached the deadline with nothing sent.
  std::optional<Say> receive_until(Instant deadline, Clock& clock);

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Say> queue_;
};

class Line {
 public:
  // Starts the thread with `dial::dial` as its connector and real time.
  // The client is shared because it cannot move; the thread only reads it.
  static Line open(std::shared_ptr<const tolva_client::Tolva> tolva, Hear hear);
  static Line open_with(std::shared_ptr<const tolva_client::Tolva> tolva, Hear hear,
                        tolva_client::Connector connector, std::shared_ptr<Clock> clock);

  Line() = default;  // inert: what it is told goes nowhere
  Line(Line&&) noexcept = default;
  Line& operator=(Line&& other) noexcept;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  // Tells the thread to stop: the line closes without a Down.
  ~Line();

  void tell(Say say) const;
  bool inert() const { return !channel_; }

 private:
  explicit Line(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<Channel> channel_;
};

// The thread's body, until it is told to stop.
void keep(std::shared_ptr<const tolva_client::Tolva> tolva, std::shared_ptr<const Hear> hear, std::shared_ptr<Channel> channel,
          tolva_client::Connector connector, std::shared_ptr<Clock> clock);

}  // namespace tarnel::app::live
