#include "app/live/live.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "app/dial/dial.h"
#include "platform/tcp.h"

namespace tarnel::app::live {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                  Instant deadline) override {
    wake.wait_until(held, deadline);
  }
};

// What the line's own reader thread calls: events go to the window, the
// end goes to the keeping thread, marked with the attempt that opened it.
tolva_client::LiveCallback events_of(std::uint64_t attempt, std::shared_ptr<const Hear> hear,
                                     std::shared_ptr<Channel> channel) {
  return [attempt, hear = std::move(hear), channel = std::move(channel)](LiveEvent event) {
    if (std::holds_alternative<tolva_client::Closed>(event.value)) {
      channel->send(Lost{attempt});
    } else {
      (*hear)(Heard{std::move(event)});
    }
  };
}

enum class Next { Reopen, End };

// While the line is open: tells presences until the line is lost or the
// thread is told to stop.
Next while_open(tolva_client::Live& line, std::uint64_t attempt, std::optional<Presence>& pending,
                Channel& channel) {
  if (pending && !line.tell(*pending)) return Next::Reopen;
  for (;;) {
    Say say = channel.receive();
    if (auto* tell = std::get_if<Tell>(&say)) {
      bool told = line.tell(tell->presence).has_value();
      pending = std::move(tell->presence);
      if (!told) return Next::Reopen;
    } else if (auto* lost = std::get_if<Lost>(&say)) {
      // An older line's end can arrive after this one opened.
      if (lost->attempt == attempt) return Next::Reopen;
    } else {
      return Next::End;
    }
  }
}

// Until the deadline only the latest presence is kept: nothing is on the
// wire to tell it to.
Next while_waiting(Instant deadline, std::optional<Presence>& pending, Channel& channel, Clock& clock) {
  while (auto say = channel.receive_until(deadline, clock)) {
    if (auto* tell = std::get_if<Tell>(&*say)) {
      pending = std::move(tell->presence);
    } else if (std::holds_alternative<Stop>(*say)) {
      return Next::End;
    }
  }
  return Next::Reopen;
}

}  // namespace

std::shared_ptr<Clock> steady_clock() { return std::make_shared<SteadyClock>(); }

void Channel::send(Say say) {
  {
    std::lock_guard hold(lock_);
    queue_.push_back(std::move(say));
  }
  wake_.notify_one();
}

Say Channel::receive() {
  std::unique_lock hold(lock_);
  wake_.wait(hold, [this] { return !queue_.empty(); });
  Say say = std::move(queue_.front());
  queue_.pop_front();
  return say;
}

std::optional<Say> Channel::receive_until(Instant deadline, Clock& clock) {
  std::unique_lock hold(lock_);
  while (queue_.empty()) {
    if (clock.now() >= deadline) return std::nullopt;
    clock.wait_until(wake_, hold, deadline);
  }
  Say say = std::move(queue_.front());
  queue_.pop_front();
  return say;
}

void keep(std::shared_ptr<const tolva_client::Tolva> tolva, std::shared_ptr<const Hear> hear, std::shared_ptr<Channel> channel,
          tolva_client::Connector connector, std::shared_ptr<Clock> clock) {
  std::optional<Presence> pending;
  std::chrono::seconds wait = kFirstWait;
  for (std::uint64_t attempt = 0;; ++attempt) {
    const Instant start = clock->now();
    {
      auto line = tolva_client::Live::open(*tolva, connector, events_of(attempt, hear, channel));
      // A failed attempt is never shown: the window hears only Up and Down.
      if (line) {
        (*hear)(Heard{Up{}});
        if (while_open(*line, attempt, pending, *channel) == Next::End) return;
        (*hear)(Heard{Down{}});
      }
    }  // the lost line is closed here
    if (clock->now() - start >= kLastedLongEnough) wait = kFirstWait;
    const Instant deadline = clock->now() + wait;
    wait = std::min(wait * 2, std::chrono::seconds(kLongestWait));
    if (while_waiting(deadline, pending, *channel, *clock) == Next::End) return;
  }
}

Line Line::open(std::shared_ptr<const tolva_client::Tolva> tolva, Hear hear) {
  return open_with(std::move(tolva), std::move(hear), dial::dial, steady_clock());
}

Line Line::open_with(std::shared_ptr<const tolva_client::Tolva> tolva, Hear hear, tolva_client::Connector connector,
                     std::shared_ptr<Clock> clock) {
  auto channel = std::make_shared<Channel>();
  auto shared_hear = std::make_shared<const Hear>(std::move(hear));
  try {
    std::thread([tolva = std::move(tolva), shared_hear, channel, connector = std::move(connector),
                 clock = std::move(clock)]() mutable {
      platform::name_this_thread("tarnel-line");
      keep(std::move(tolva), std::move(shared_hear), std::move(channel), std::move(connector), std::move(clock));
    }).detach();
  } catch (const std::system_error&) {
    return Line();
  }
  return Line(std::move(channel));
}

Line& Line::operator=(Line&& other) noexcept {
  if (this != &other) {
    tell(Stop{});
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Line::~Line() { tell(Stop{}); }

void Line::tell(Say say) const {
  if (channel_) channel_->send(std::move(say));
}

}  // namespace tarnel::app::live
