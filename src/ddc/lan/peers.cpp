/*
 * Keeps the list of peers and decides which may be asked now, whether a newcomer gets in and whom
 * it displaces. Both ways in end in add_locked, which applies the limits; what asking a peer then
 * shows comes back through heard, hold_back and mark_never, and steers to_ask or a later
 * replacement. The list, the key and the rest each have their own mutex, and no method holds two
 * of them at once.
 */
#include "ddc/lan/peers.h"

#include <algorithm>

namespace tarnel::ddc::lan {
namespace {

bool held_back(const Peer& peer, Clock::time_point now) {
  auto after_now = [&](const std::optional<Clock::time_point>& until) {
    return until && *until > now;
  };
  return after_now(peer.chunks_not_before) || after_now(peer.questions_not_before);
}

}  // namespace

// The pointer leads into peers_, so it is good only while the caller holds peers_mutex_ and
// nothing is appended.
Peer* Peers::find_locked(const platform::SocketAddress& address) {
  auto found = std::ranges::find(peers_, address, &Peer::address);
  return found == peers_.end() ? nullptr : &*found;
}

bool Peers::add(const platform::SocketAddress& address, bool named, Clock::time_point now) {
  std::lock_guard lock(peers_mutex_);
  if (Peer* known = find_locked(address)) {
    // A peer once named stays named, whatever a later call passes.
    known->named = known->named || named;
    return true;
  }
  return add_locked(Peer{address, {}, {}, {}, false, named, false}, now);
}

bool Peers::add_proven(const platform::SocketAddress& address, Clock::time_point now) {
  std::lock_guard lock(peers_mutex_);
  if (Peer* known = find_locked(address)) {
    known->proven = true;
    return true;
  }
  return add_locked(Peer{address, {}, {}, {}, false, false, true}, now);
}

bool Peers::add_locked(const Peer& fresh, Clock::time_point now) {
  // Ports are set to 0 so that one host's entries compare equal: its fifth unnamed port is refused
  // even while the list has room.
  if (!fresh.named) {
    const platform::SocketAddress source = fresh.address.with_port(0);
    const auto from_source = std::ranges::count_if(
        peers_, [&](const Peer& p) { return !p.named && p.address.with_port(0) == source; });
    if (static_cast<std::size_t>(from_source) >= kMostPerSource) return false;
  }
  if (peers_.size() < kMostPeers) {
    peers_.push_back(fresh);
    return true;
  }
  auto no_use = [&](auto&& gives_way) { return std::ranges::find_if(peers_, gives_way); };
  auto replaceable = no_use([](const Peer& p) { return !p.named && p.never; });
  // A newcomer with the key proven may take the place of an unproven, unheard peer even if that
  // one could be asked now.
  if (replaceable == peers_.end() && fresh.proven) {
    replaceable = no_use([](const Peer& p) { return !p.named && !p.proven && !p.heard_at; });
  }
  if (replaceable == peers_.end()) {
    replaceable = no_use([&](const Peer& p) {
      // An unheard peer that is not held back keeps its place here, since it may still deliver.
      return !p.named && !p.heard_at && held_back(p, now) && (fresh.proven || !p.proven);
    });
  }
  if (replaceable == peers_.end()) return false;
  *replaceable = fresh;
  return true;
}

void Peers::set_key(std::optional<LanKey> key) {
  {
    std::lock_guard lock(key_mutex_);
    // An unchanged key leaves here, so that a routine refresh does not lift holds still running.
    if (key_->get() == key) return;
    key_->set(key);
  }
  std::lock_guard lock(peers_mutex_);
  for (Peer& peer : peers_) peer.questions_not_before.reset();
}

std::optional<LanKey> Peers::key() const {
  return key_->get();
}

bool Peers::resting(Clock::time_point now) const {
  std::lock_guard lock(rest_mutex_);
  return rest_ && *rest_ > now;
}

void Peers::rest_until(Clock::time_point until) {
  std::lock_guard lock(rest_mutex_);
  rest_ = until;
}

std::vector<platform::SocketAddress> Peers::to_ask(Asked kind, Clock::time_point now) const {
  std::lock_guard lock(peers_mutex_);
  std::vector<platform::SocketAddress> addresses;
  for (const Peer& peer : peers_) {
    const auto& until = kind == Asked::Chunks ? peer.chunks_not_before : peer.questions_not_before;
    // A hold ends at its very instant, matching held_back, which counts only later times.
    if (!peer.never && (!until || *until <= now)) addresses.push_back(peer.address);
  }
  return addresses;
}

void Peers::heard(const platform::SocketAddress& address, Clock::time_point now) {
  std::lock_guard lock(peers_mutex_);
  // The peer may have been replaced since it was asked; the news is then dropped.
  if (Peer* peer = find_locked(address)) peer->heard_at = now;
}

void Peers::hold_back(const platform::SocketAddress& address, Asked kind, Clock::time_point until) {
  std::lock_guard lock(peers_mutex_);
  if (Peer* peer = find_locked(address)) {
    (kind == Asked::Chunks ? peer->chunks_not_before : peer->questions_not_before) = until;
  }
}

void Peers::mark_never(const platform::SocketAddress& address) {
  std::lock_guard lock(peers_mutex_);
  if (Peer* peer = find_locked(address)) peer->never = true;
}

// Gives a copy, since a pointer into the list would outlive the lock.
std::optional<Peer> Peers::peer(const platform::SocketAddress& address) const {
  std::lock_guard lock(peers_mutex_);
  auto found = std::ranges::find(peers_, address, &Peer::address);
  if (found == peers_.end()) return std::nullopt;
  return *found;
}

std::size_t Peers::size() const {
  std::lock_guard lock(peers_mutex_);
  return peers_.size();
}

}  // namespace tarnel::ddc::lan
