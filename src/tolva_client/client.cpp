/*
 * Lowers freshness fields without losing another thread's smaller value, and ends requests sent
 * ahead before their client goes.
 */
#include "tolva_client/client.h"

#include "tolva_client/ahead.h"

namespace tarnel::tolva_client {

void Freshness::lower(std::atomic<std::uint64_t>& field, std::uint64_t value) {
  std::uint64_t now = field.load();
  while (value < now && !field.compare_exchange_weak(now, value)) {
  }
}

Client::~Client() {
  finish_ahead(*this);
}

}  // namespace tarnel::tolva_client
