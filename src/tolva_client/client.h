#pragma once
// The two clients of the coordination server: `Tolva` for one game and
// `Server` for an account on one server. Both are plain records made once and
// passed by reference to every request; neither holds a connection.
//
// A client may be shared between threads: the only fields a request changes
// are the three freshness fields, which are atomics, and the count of its
// requests, under its lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "tolva_client/address.h"

namespace tarnel::tolva_client {

// "Unknown" for the freshness numbers: the smaller of two values always
// keeps a known one, and an unknown time of asking never counts as old.
inline constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

inline constexpr std::chrono::seconds kDefaultTimeLimit{60};

// What the server last said about clearing out old content, and when this
// client first asked what the server lacks (see Tolva::swap).
struct Freshness {
  // The smallest epoch number the server reported since the last swap it
  // accepted.
  std::atomic<std::uint64_t> epoch{kUnknown};
  // Seconds since 1970 of the earliest question about what the server
  // lacks, since the last swap it accepted.
  std::atomic<std::uint64_t> asked_at{kUnknown};
  // The caller must send every tree node again.
  std::atomic<bool> resend_all{false};

  // Lowers `field` to `value` when that is smaller, in one atomic loop.
  static void lower(std::atomic<std::uint64_t>& field, std::uint64_t value);
  void forget() {
    epoch.store(kUnknown);
    asked_at.store(kUnknown);
  }
};

struct AheadRequest;  // ahead.cpp

// What the sending of requests keeps with a client (send.cpp, ahead.cpp).
struct Sending {
  std::mutex lock;
  std::uint64_t begun = 0;  // requests begun, leaving out one sent ahead
  int running = 0;          // of those, the ones not ended yet
  std::shared_ptr<AheadRequest> ahead;
};

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Waits for requests sent ahead that nobody took (ahead.h).
  ~Client();

  // The game's address without its key (a Server's has empty org and game).
  const Address& address() const { return address_; }
  // Sent as the bearer token; empty for none.
  const std::string& key() const { return key_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }
  Freshness& freshness() const { return freshness_; }
  Sending& sending() const { return sending_; }

 protected:
  Client(Address address, std::string key, std::chrono::milliseconds time_limit)
      : address_(std::move(address)), key_(std::move(key)), time_limit_(time_limit) {
    address_.key.reset();
  }

 private:
  Address address_;
  std::string key_;
  std::chrono::milliseconds time_limit_;
  mutable Freshness freshness_;
  mutable Sending sending_;
};

}  // namespace tarnel::tolva_client
