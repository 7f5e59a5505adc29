// Choosing the chunks of a chunk batch among the entries whose content is
// being brought, and putting back what a batch did not bring.

#include <algorithm>

#include "ddc/ask.h"

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;

constexpr auto kTryAgainAfter = 500ms;

bool waited_for(const Active& entry) { return entry.job->waiters.load() > 0; }

// Takes chunks into a batch up to its limits, grouping them by entry.
class Taking {
 public:
  Taking(Jobs& jobs, Jobs::Clock::time_point now, const ChunkHere& here) : jobs_(jobs), now_(now), here_(here) {}

  bool room(std::uint64_t limit) const { return bytes_ < limit && count_ < kMostChunksInBatch; }

  // Looks at the entry's first wanted chunk; true when it was taken.
  bool look(Active& entry) {
    const cas::ChunkRef chunk = entry.wanted.front();
    entry.wanted.pop_front();
    if (here_(chunk.id)) {
      entry.job->touch();
      return false;
    }
    if (jobs_.in_flight.contains(chunk.id)) {
      entry.job->touch();
      entry.wanted.push_back(chunk);
      return false;
    }
    jobs_.in_flight.insert(chunk.id);
    ++entry.in_flight;
    entry.last_taken = now_;
    if (groups_.empty() || groups_.back().job != entry.job) groups_.push_back(Group{entry.job, {}});
    groups_.back().chunks.push_back(chunk);
    bytes_ += chunk.length;
    ++count_;
    return true;
  }

  std::vector<Group> groups() && { return std::move(groups_); }

 private:
  Jobs& jobs_;
  const Jobs::Clock::time_point now_;
  const ChunkHere& here_;
  std::vector<Group> groups_;
  std::uint64_t bytes_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

std::vector<Group> Jobs::take(Clock::time_point now, std::uint64_t per_batch, Clock::duration patience,
                              const ChunkHere& here) {
  std::vector<Active*> due;
  for (Active& entry : active) {
    // A failed entry waits only for its batches to end before it is finished.
    if (entry.due <= now && !entry.failed) due.push_back(&entry);
  }
  std::ranges::stable_sort(due, [](const Active* a, const Active* b) { return waited_for(*a) && !waited_for(*b); });
  std::vector<Active*> urgent;
  for (Active* entry : due) {
    if (waited_for(*entry) && now - entry->last_taken >= patience / 3) urgent.push_back(entry);
  }
  std::ranges::stable_sort(urgent, [](const Active* a, const Active* b) { return a->last_taken < b->last_taken; });

  Taking taking(*this, now, here);
  for (Active* entry : urgent) {
    const std::uint64_t limit = now - entry->last_taken >= patience * 2 / 3 ? per_batch : per_batch / 2;
    for (std::size_t looks = entry->wanted.size(); looks > 0 && !entry->wanted.empty() && taking.room(limit); --looks) {
      if (taking.look(*entry)) break;
    }
  }
  for (Active* entry : due) {
    for (std::size_t looks = entry->wanted.size(); looks > 0 && !entry->wanted.empty() && taking.room(per_batch);
         --looks) {
      (void)taking.look(*entry);
    }
  }
  return std::move(taking).groups();
}

void Jobs::settle(const std::vector<Group>& groups, const Fetch& fetch, Clock::time_point now, const ChunkHere& here) {
  for (const Group& group : groups) {
    for (const cas::ChunkRef& chunk : group.chunks) {
      in_flight.erase(chunk.id);
      lan_lacks.erase(chunk.id);
    }
    auto entry = std::ranges::find_if(active, [&](const Active& a) { return a.job == group.job; });
    if (entry == active.end()) continue;
    entry->in_flight -= std::min<std::uint64_t>(entry->in_flight, group.chunks.size());
    // Last to first at the front keeps the wanted chunks in their order.
    for (auto chunk = group.chunks.rbegin(); chunk != group.chunks.rend(); ++chunk) {
      if (here(chunk->id)) {
        entry->place = std::max(entry->place, fetch.got.contains(chunk->id) ? Place::Lan : Place::Tolva);
      } else if (!fetch.definitive) {
        entry->due = now + kTryAgainAfter;
        entry->wanted.push_front(*chunk);
      } else if (!fetch.deferred.contains(chunk->id)) {
        entry->failed = true;
      } else {
        if (fetch.lan_asked.contains(chunk->id)) lan_lacks.insert(chunk->id);
        entry->wanted.push_front(*chunk);
      }
    }
  }
}

}  // namespace tarnel::ddc
