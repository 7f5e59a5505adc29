// Fetching stored chunks and tree blocks back by byte ranges of the packs,
// handing each part over as soon as it has arrived, and the checks that
// make a fetched block trustworthy.

#include <algorithm>

#include "cas/blake3.h"
#include "dewrap/zstd.h"
#include "platform/spread.h"
#include "platform/try.h"
#include "tolva_client/fetch.h"
#include "tolva_client/ranges.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client {
namespace {

// In bytes, 1 MiB: the largest raw size a tree block may claim.
constexpr std::uint32_t kMaxBlock = 1048576;

// The length asked for is the stored one, as the part lies in the pack, not the raw length after
// unpacking.
Json ranges_body(std::span<const Stored> batch) {
  Json::Array ranges;
  for (const Stored& stored : batch) {
    ranges.push_back(Json::obj({{"pack_id", Json(stored.pack_id.to_hex())},
                                {"offset", Json::number(std::to_string(stored.offset))},
                                {"length", Json::number(std::to_string(stored.stored_len))}}));
  }
  return Json::obj({{"ranges", Json::array(std::move(ranges))}});
}

// Whether a batch's answer, read to its end, gave every part asked for.
TolvaResult<void> judged(const RangesReader& reader, const Reply& reply) {
  // A refusal whose body was cut off cannot be read in full, so it counts as unreachable, which
  // callers may retry, and not as the server's verdict.
  if (reply.status < 200 || reply.status > 299) {
    if (reply.cut_short) return std::unexpected(TolvaError::unreachable(*reply.cut_short));
    return std::unexpected(refusal_of(reply));
  }
  // Wrong parts are nonsense even if the answer was also cut short, so this comes before the test
  // for completeness.
  if (reader.mismatch()) {
    return std::unexpected(TolvaError::nonsense("a batch does not have the parts that were asked for"));
  }
  // Parts are missing: a broken connection makes that unreachable, while an answer that ended
  // normally makes it nonsense. An answer cut off after its last part passes, since nothing asked
  // for is lacking.
  if (!reader.complete()) {
    if (reply.cut_short) return std::unexpected(TolvaError::unreachable(*reply.cut_short));
    return std::unexpected(TolvaError::nonsense("a batch of parts ends early"));
  }
  return {};
}

// A part that does not decode is skipped without an error: the callback is not called for it and
// the result can still be success. A caller that needs every id must check which ones it was
// handed.
template <typename Decode>
TolvaResult<void> each_decoded(const Tolva& client, const std::vector<cas::Hash32>& ids,
                               const Tolva::IdHandler& callback, Decode decode) {
  std::vector<Stored> list = TARNEL_TRY(client.in_order(ids));
  return client.each_stored(list, [&](const Stored& stored, std::span<const std::uint8_t> bytes) {
    if (auto decoded = decode(stored.entry(), bytes)) callback(stored.id, std::move(*decoded));
  });
}

std::optional<Bytes> unpack_chunk(const cas::packframe::Entry& entry, std::span<const std::uint8_t> bytes) {
  if (!cas::packframe::layout_is_valid(entry)) return std::nullopt;
  auto decoded = cas::packframe::decode(entry, bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Collects pairs in the order they are handed over, which need not be the order of the ids asked
// for. If the run fails, the pairs gathered so far are dropped and only the error is returned.
TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> gather(
    const std::function<TolvaResult<void>(const Tolva::IdHandler&)>& run) {
  std::vector<std::pair<cas::Hash32, Bytes>> out;
  TARNEL_TRY(run([&](const cas::Hash32& id, Bytes bytes) { out.emplace_back(id, std::move(bytes)); }));
  return out;
}

}  // namespace

// Stored bytes do not say which kind of node they are, so the hash is tried under each kind's
// context; one match is enough.
bool is_node(const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
  for (const char* context : {"tarnel.ossel.prolly.leaf.v1", "tarnel.ossel.prolly.node.v1",
                              "tarnel.ossel.filemap.v1"}) {
    if (cas::same_id(cas::blake3::domain_hash(context, bytes), id)) return true;
  }
  return false;
}

std::optional<Bytes> unpack_block(const cas::packframe::Entry& entry, std::span<const std::uint8_t> bytes) {
  // The raw length is only the entry's claim, so it is bounded before it sets the limit for
  // decompression.
  if (entry.raw > kMaxBlock) return std::nullopt;
  Bytes block;
  if (entry.transform == 0) {
    block.assign(bytes.begin(), bytes.end());
  } else if (entry.transform == 1) {
    auto decoded = dewrap::zstd::decompress_bounded(bytes, entry.raw);
    if (!decoded) return std::nullopt;
    block = std::move(*decoded);
  } else {
    return std::nullopt;
  }
  // Bytes stored as they are were copied at whatever length they came, so the size is compared
  // here for both transforms. The id is checked last, over the unpacked bytes.
  if (block.size() != entry.raw || !is_node(entry.id, block)) return std::nullopt;
  return block;
}

// The batches go as one series of requests, so that a carrier may make
// them over one connection; each answer is read as it arrives and judged
// before the next batch counts.
TolvaResult<void> each_stored_in_groups(const Tolva& client,
                                        std::span<const std::span<const Stored>> groups,
                                        const Tolva::StoredHandler& handler, const GroupDone& done,
                                        platform::BytesPool* room) {
  const std::string path = game_path(client, "/packs/ranges");
  std::vector<RangesReader> readers;
  std::vector<std::string> bodies;
  std::vector<std::size_t> group_of;
  std::vector<Request> requests;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    const std::vector<std::size_t> ends = range_batches(groups[group]);
    std::size_t start = 0;
    // Each end is the index after a batch's last part: ends 3 and 5 cut the group into parts 0 to
    // 2 and 3 to 4. A group without ends adds no request, and `done` never hears of it.
    for (std::size_t end : ends) {
      const auto asked = groups[group].subspan(start, end - start);
      readers.emplace_back(asked, handler);
      bodies.push_back(ranges_body(asked).to_string());
      group_of.push_back(group);
      start = end;
    }
  }
  // Built once every reader and body is in place: the requests point at them.
  requests.reserve(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) {
    Request request{"POST", path, {{"Content-Type", "application/json"}}, as_bytes(bodies[i]), {}};
    request.options.keep_partial = true;
    request.options.body_room = room;
    // Holds a reference into `readers`, which must not grow from here on, or the reference would
    // dangle.
    request.options.on_part = [&reader = readers[i]](std::span<const std::uint8_t> body) {
      reader.feed(body);
    };
    requests.push_back(std::move(request));
  }
  TolvaResult<void> outcome;
  std::size_t answered = 0;
  send_requests(client, requests, [&](TolvaResult<Reply> reply) {
    // Replies are matched to requests by counting, so they must come one for each request and in
    // the order of `requests`.
    const std::size_t at = answered++;
    if (!reply) {
      outcome = std::unexpected(std::move(reply.error()));
    } else {
      // The reader gets bytes from on_part first and the reply's body last, so the body must hold
      // only what on_part was not given.
      readers[at].feed(reply->body);
      outcome = judged(readers[at], *reply);
      // Given back only after judging, which may still read the body for a refusal.
      if (room) room->give(std::move(reply->body));
    }
    // With group_of 0, 0, 1 the groups end at requests 1 and 2. The test for the last request
    // comes first, so group_of is not read past its end.
    const bool group_ends = at + 1 == requests.size() || group_of[at + 1] != group_of[at];
    // After a failure `done` is told at once, even in mid-group, and its answer no longer matters:
    // the series stops.
    if (!outcome) {
      done(group_of[at], outcome);
      return false;
    }
    // When `done` says no, the series stops early but the outcome stays a success.
    return !group_ends || done(group_of[at], outcome);
  });
  return outcome;
}

// Each question waits mostly on the server and the carrier. The slices'
// lists are put together in slice order, so that sorting them again breaks
// ties as in_order's sort of the whole list would; the first failure in
// slice order is the one given.
TolvaResult<std::vector<Stored>> in_order_at_once(const Tolva& client,
                                                  std::span<const cas::Hash32> ids) {
  // Rounds up: 8192 ids make one slice, 8193 make two, none make none.
  const std::size_t slices = (ids.size() + kIdsAQuestion - 1) / kIdsAQuestion;
  std::vector<TolvaResult<std::vector<Stored>>> lists(slices);
  platform::spread(
      slices,
      [&](std::size_t s) {
        const std::size_t from = s * kIdsAQuestion;
        const auto slice = ids.subspan(from, std::min(kIdsAQuestion, ids.size() - from));
        // Each slice writes only its own slot of a vector sized beforehand, so the slots need no
        // lock.
        lists[s] = client.in_order(std::vector(slice.begin(), slice.end()));
      },
      1);
  std::vector<Stored> all;
  for (TolvaResult<std::vector<Stored>>& list : lists) {
    if (!list) return std::unexpected(std::move(list.error()));
    all.insert(all.end(), list->begin(), list->end());
  }
  std::stable_sort(all.begin(), all.end(), [](const Stored& a, const Stored& b) {
    if (a.pack_id != b.pack_id) return a.pack_id < b.pack_id;
    return a.offset < b.offset;
  });
  return all;
}

TolvaResult<void> Tolva::each_stored(const std::vector<Stored>& list, const StoredHandler& handler) const {
  const std::span<const Stored> all = list;
  // One group made of the whole list; `all` is a named local because the outer span points at it
  // during the call.
  return each_stored_in_groups(*this, std::span(&all, 1), handler,
                               [](std::size_t, const TolvaResult<void>&) { return true; }, nullptr);
}

TolvaResult<void> Tolva::each_block(const std::vector<cas::Hash32>& ids, const IdHandler& callback) const {
  return each_decoded(*this, ids, callback, unpack_block);
}

TolvaResult<void> Tolva::each_chunk(const std::vector<cas::Hash32>& ids, const IdHandler& callback) const {
  return each_decoded(*this, ids, callback, unpack_chunk);
}

TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> Tolva::fetch_blocks(
    const std::vector<cas::Hash32>& ids) const {
  return gather([&](const IdHandler& callback) { return each_block(ids, callback); });
}

TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> Tolva::fetch_chunks(
    const std::vector<cas::Hash32>& ids) const {
  return gather([&](const IdHandler& callback) { return each_chunk(ids, callback); });
}

}  // namespace tarnel::tolva_client
