// Commit records and packs on the server, and what the server holds.

#include <algorithm>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "tolva_client/ahead.h"
#include "tolva_client/fetch.h"
#include "tolva_client/members.h"
#include "tolva_client/send.h"
#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {
namespace {

// 16 MiB, the largest single commit record accepted when reading, whether fetched alone or in a
// list.
constexpr std::size_t kMaxCommit = 16777216;
// One upload of commit records holds at most this many, and this many bytes
// (a record larger than that goes alone).
constexpr std::uint32_t kCommitsPerPut = 4096;
// Counts the whole body: the 4-byte count and, per record, 36 bytes of id and length besides the
// record itself.
constexpr std::size_t kMaxCommitsBody = 16777216;
constexpr std::uint32_t kMaxFetchRaw = 16777216;
// 68 MiB. Together with the raw limit above it decides which pieces in_order lists.
constexpr std::uint32_t kMaxFetchStored = 71303168;

TolvaResult<void> put(const Tolva& client, std::string path, std::string_view type,
                      std::span<const std::uint8_t> bytes) {
  TARNEL_TRY(check_status(TARNEL_TRY(request_at(client, "PUT", path, {{"Content-Type", std::string(type)}}, bytes))));
  return {};
}

// Unlike count_member this keeps 0 apart from absence, since 0 is a valid reading here. 4294967295
// is the last number taken; 4294967296 gives nothing rather than being cut to 0.
std::optional<std::uint32_t> u32_member(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  auto number = value ? value->as_i64() : std::nullopt;
  if (!number || *number < 0 || *number > 4294967295) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::optional<Stored> stored_of(const cas::Hash32& id, const Json& member) {
  auto pack = commit_id_member(member, "pack_id");
  auto offset = u32_member(member, "offset");
  auto stored_len = u32_member(member, "stored_len");
  auto raw_len = u32_member(member, "raw_len");
  if (!pack || !offset || !stored_len || !raw_len) return std::nullopt;
  // 255 stays as the transform when the member is missing or outside 0 to 255. That alone does not
  // drop the entry, while a missing pack id, offset or length does.
  Stored stored{*pack, id, *offset, *stored_len, *raw_len, 255};
  if (const Json* transform = member.get("transform")) {
    auto number = transform->as_i64();
    if (number && *number >= 0 && *number <= 255) stored.transform = static_cast<std::uint8_t>(*number);
  }
  return stored;
}

// The answer's layout: a u32 count, then per record its 32-byte id, a u32
// length and the record's bytes (little-endian).
TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> read_commits_along(std::span<const std::uint8_t> body) {
  const auto wrong = [] { return std::unexpected(TolvaError::nonsense("its list of commits does not read")); };
  // Must come before the count is loaded, and it makes `body.size() - at` below start from 0 or
  // more; the subtraction is unsigned and would wrap otherwise.
  if (body.size() < 4) return wrong();
  const std::uint32_t listed = platform::le::load32(body.data());
  std::vector<std::pair<cas::Hash32, Bytes>> records;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < listed; ++i) {
    // `at` never passes the end of the body, so the difference is the number of bytes left. 36 is
    // the 32-byte id and the 4-byte length.
    if (body.size() - at < 36) return wrong();
    const cas::Hash32 id = cas::Hash32::from_span(std::span<const std::uint8_t, 32>(body.data() + at, 32));
    const std::uint32_t length = platform::le::load32(body.data() + at + 32);
    at += 36;
    // Compares with what is left instead of adding to `at`. In a body of 50 bytes whose first
    // record starts at 40, a length of 10 passes and 11 is refused.
    if (length > kMaxCommit || body.size() - at < length) return wrong();
    std::span<const std::uint8_t> record = body.subspan(at, length);
    // Each record is hashed again and held against the id listed beside it. One mismatch refuses
    // the whole answer, including the records already read.
    if (!cas::same_id(cas::blake3::domain_hash("tarnel.ossel.commit.v1", record), id)) {
      return std::unexpected(TolvaError::nonsense("a commit is not the one that was asked for"));
    }
    records.emplace_back(id, Bytes(record.begin(), record.end()));
    at += length;
  }
  return records;
}

}  // namespace

TolvaResult<std::optional<Bytes>> Tolva::commit(const cas::Hash32& id) const {
  Reply reply = TARNEL_TRY(request_at(*this, "GET", "/commits/" + id.to_hex(), {}, std::nullopt));
  // A commit the server does not have is an empty optional, not an error, so 404 is picked out
  // before check_status sees the reply.
  if (reply.status == 404) return std::optional<Bytes>();
  Reply checked = TARNEL_TRY(check_status(std::move(reply)));
  // The size is tested first, so an oversized body is refused without being hashed.
  if (checked.body.size() > kMaxCommit ||
      !cas::same_id(cas::blake3::domain_hash("tarnel.ossel.commit.v1", checked.body), id)) {
    return std::unexpected(TolvaError::nonsense("a commit is not the one that was asked for"));
  }
  return std::optional<Bytes>(std::move(checked.body));
}

TolvaResult<std::vector<std::pair<cas::Hash32, Bytes>>> Tolva::commits_along(
    const std::vector<cas::Hash32>& from, std::size_t count) const {
  std::vector<std::pair<cas::Hash32, Bytes>> records;
  // With no starting commits or a count of 0 the answer is known to be empty, and no request is
  // made.
  if (from.empty() || count == 0) return records;
  Json::Array starts;
  for (const cas::Hash32& id : from) starts.push_back(Json(id.to_hex()));
  const std::string body =
      Json::obj({{"from", Json::array(std::move(starts))}, {"count", Json::number(std::to_string(count))}})
          .to_string();
  Reply reply = TARNEL_TRY(request_at(*this, "POST", "/commits/along", {{"Content-Type", "application/json"}},
                                      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
  // A 404 gives an empty list here, which the caller cannot tell from an answer that lists no
  // commits.
  if (reply.status == 404) return records;
  Reply checked = TARNEL_TRY(check_status(std::move(reply)));
  return read_commits_along(checked.body);
}

TolvaResult<void> Tolva::put_commit(const cas::Hash32& id, std::span<const std::uint8_t> record) const {
  return put(*this, "/commits/" + id.to_hex(), "application/json", record);
}

TolvaResult<void> Tolva::put_commits(std::span<const std::pair<cas::Hash32, Bytes>> records) const {
  std::size_t at = 0;
  while (at < records.size()) {
    // The first 4 bytes are held for the count, which is known only once the batch is full and is
    // written in just before sending.
    Bytes body(4);
    std::uint32_t listed = 0;
    // The first record of a batch is taken whatever its size; without that, a record over the
    // limit would never advance `at` and the outer loop would not end. Two records of 9000000
    // bytes go separately: the first makes the body 9000040 bytes, and the second would bring it
    // to 18000076, over 16777216.
    for (; at < records.size() && listed < kCommitsPerPut &&
           (listed == 0 || body.size() + 36 + records[at].second.size() <= kMaxCommitsBody);
         ++at, ++listed) {
      const auto& [id, record] = records[at];
      body.insert(body.end(), id.bytes.begin(), id.bytes.end());
      platform::le::append32(body, static_cast<std::uint32_t>(record.size()));
      body.insert(body.end(), record.begin(), record.end());
    }
    platform::le::store32(body.data(), listed);
    Reply reply = TARNEL_TRY(
        request_at(*this, "POST", "/commits", {{"Content-Type", "application/octet-stream"}}, body));
    // By now `at` is past this batch, so `at - listed` is its first record. With 5000 small
    // records and a 404 on the second upload, `at` is 5000 and `listed` 904, so single sending
    // starts at 4096 and the batch already accepted is not repeated.
    if (reply.status != 404) {
      TARNEL_TRY(check_status(std::move(reply)));
      continue;
    }
    // A server without the route takes them one at a time.
    for (std::size_t i = at - listed; i < records.size(); ++i) TARNEL_TRY(put_commit(records[i].first, records[i].second));
    // The loop above ran to the end of `records`, not just of this batch, so nothing is left to
    // send.
    return {};
  }
  return {};
}

TolvaResult<void> Tolva::put_pack(const cas::Hash32& id, std::span<const std::uint8_t> pack) const {
  return put(*this, "/packs/" + id.to_hex(), "application/octet-stream", pack);
}

namespace {

// Shared by the question sent ahead and the later lookup, which must use the same path for the
// early answer to be found.
constexpr std::string_view kNodesToSend = "/packs/check?for=send&as=nodes";

Headers check_headers() {
  return {{"Content-Type", "application/octet-stream"}, {"Accept", "application/json"}};
}

// Bare ids one after another with no count, so 3 ids make 96 bytes. The order of `ids` shows in
// the bytes, so a question sent ahead and its later lookup need the same order.
Bytes check_body(std::span<const cas::Hash32> ids) {
  Bytes body;
  body.reserve(ids.size() * 32);
  for (const cas::Hash32& id : ids) body.insert(body.end(), id.bytes.begin(), id.bytes.end());
  return body;
}

}  // namespace

void Tolva::send_state_ahead(std::span<const cas::Hash32> nodes) const {
  std::vector<AheadAsked> asked{{"GET", game_path(*this, "/state"), {}, std::nullopt}};
  // find_at cuts its ids into questions of kIdsAQuestion, so only a list that fits one question is
  // asked ahead. With `resend_all` set, find_nodes_to_send asks nothing, and an early answer would
  // go unused.
  if (!nodes.empty() && nodes.size() <= kIdsAQuestion && !freshness().resend_all.load()) {
    // The question counts from when it is asked, not from when its answer is taken.
    Freshness::lower(freshness().asked_at, now_secs());
    asked.push_back({"POST", game_path(*this, kNodesToSend), check_headers(), check_body(nodes)});
  }
  send_ahead(*this, std::move(asked));
}

TolvaResult<StoredMap> Tolva::find_at(std::string_view path,
                                      const std::vector<cas::Hash32>& ids) const {
  StoredMap found;
  for (std::size_t start = 0; start < ids.size(); start += kIdsAQuestion) {
    std::size_t end = std::min(ids.size(), start + kIdsAQuestion);
    const Bytes body = check_body(std::span(ids).subspan(start, end - start));
    const std::string full_path = game_path(*this, path);
    // Uses the reply to the same question if one was sent ahead, and otherwise sends it now; both
    // go through the same checks below.
    std::optional<TolvaResult<Reply>> sent = take_ahead(*this, "POST", full_path, body);
    if (!sent) sent = send_request(*this, "POST", full_path, check_headers(), body);
    Reply reply = TARNEL_TRY(check_status(TARNEL_TRY(std::move(*sent))));
    Json answer = body_json(reply);
    note_epoch(answer);
    const Json* chunks = answer.get("chunks");
    if (chunks == nullptr || !chunks->if_object()) {
      return std::unexpected(TolvaError::nonsense("it does not say which chunks it has"));
    }
    // Only ids of this question are accepted from its answer; a repeated id collapses into one
    // key.
    std::unordered_map<cas::Hash32, bool> asked;
    for (std::size_t i = start; i < end; ++i) asked[ids[i]] = true;
    for (const auto& [name, member] : *chunks->if_object()) {
      auto id = cas::Hash32::from_hex(name);
      if (!id || !asked.count(*id)) continue;
      // An entry that does not read is left out, so the caller sees that piece as not held.
      if (auto stored = stored_of(*id, member)) found[*id] = *stored;
    }
  }
  return found;
}

TolvaResult<StoredMap> Tolva::find_nodes_to_send(const std::vector<cas::Hash32>& ids) const {
  Freshness::lower(freshness().asked_at, now_secs());
  // An empty map reports none of the nodes as held, without asking the server.
  if (freshness().resend_all.load()) return StoredMap();
  return find_at(kNodesToSend, ids);
}

TolvaResult<std::vector<Stored>> Tolva::in_order(const std::vector<cas::Hash32>& ids) const {
  StoredMap found = TARNEL_TRY(find_at("/packs/check", ids));
  std::vector<Stored> list;
  // The map's order is not the asked order; keep the asked order so that
  // the stable sort below ties break the same way every time.
  for (const auto& id : ids) {
    auto it = found.find(id);
    if (it == found.end()) continue;
    const Stored& stored = it->second;
    // Pieces outside these limits are left out of the list without an error, just as pieces that
    // were not found are.
    if (stored.raw_len <= kMaxFetchRaw && stored.stored_len >= 1 && stored.stored_len <= kMaxFetchStored) {
      list.push_back(stored);
    }
    // Erasing makes an id that was asked twice appear once. It has to follow the push_back,
    // because `stored` refers into the map.
    found.erase(it);
  }
  // Brings the pieces of one pack together in rising offset: (B, 10), (A, 50), (A, 0) becomes (A,
  // 0), (A, 50), (B, 10).
  std::stable_sort(list.begin(), list.end(), [](const Stored& a, const Stored& b) {
    if (a.pack_id != b.pack_id) return a.pack_id < b.pack_id;
    return a.offset < b.offset;
  });
  return list;
}

}  // namespace tarnel::tolva_client
