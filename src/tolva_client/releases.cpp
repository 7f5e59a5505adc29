// Cached records kept under keys, and released builds.

#include "platform/try.h"
#include "tolva_client/members.h"
#include "release/plain_name.h"
#include "tolva_client/release_format.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client {
namespace {

// Longer key lists are split: 2,500 keys make three lookups of 1,024, 1,024 and 452.
constexpr std::size_t kLookupBatch = 1024;
constexpr std::size_t kMaxObjectIds = 1024;

std::string area_path(Area area) { return area ? "/cache/check" : "/cache/ddc"; }

// The ids go out as raw bytes one after another with no count in front, so two ids make a body of
// 64 bytes and their order is the order the answer must follow.
Bytes ids_body(std::span<const cas::Hash32> ids) {
  Bytes body;
  body.reserve(ids.size() * 32);
  for (const auto& id : ids) body.insert(body.end(), id.bytes.begin(), id.bytes.end());
  return body;
}

}  // namespace

// The length is held to the same limit that read_cached applies to an answer, so a record that
// could not be read back is refused before a request is made.
TolvaResult<void> Tolva::keep_cached(Area area, const cas::Hash32& key,
                                     std::span<const std::uint8_t> record) const {
  if (record.size() > kMaxCached) {
    return std::unexpected(TolvaError::nonsense("that is too long to be kept under a key"));
  }
  // The inner try passes on a request that got no answer, the outer one an answer whose status is
  // a refusal.
  TARNEL_TRY(check_status(TARNEL_TRY(request_at(*this, "PUT", area_path(area) + "/" + key.to_hex(),
                                                 {{"Content-Type", "application/octet-stream"}}, record))));
  return {};
}

// All batches fill one map. A key with nothing kept is simply not in it, a key given twice has one
// entry, and an empty list gives an empty map without a request. An error in a later batch gives
// up the records found by the earlier ones.
TolvaResult<std::map<cas::Hash32, std::pair<Bytes, By>>> Tolva::cached_by(
    Area area, const std::vector<cas::Hash32>& keys) const {
  std::map<cas::Hash32, std::pair<Bytes, By>> found;
  std::span<const cas::Hash32> all = keys;
  for (std::size_t start = 0; start < all.size(); start += kLookupBatch) {
    auto batch = all.subspan(start, std::min(kLookupBatch, all.size() - start));
    Reply reply = TARNEL_TRY(check_status(TARNEL_TRY(request_at(
        *this, "POST", area_path(area) + "/find", {{"Content-Type", "application/octet-stream"}},
        ids_body(batch)))));
    TARNEL_TRY(read_cached(reply.body, batch, found));
  }
  return found;
}

TolvaResult<std::map<cas::Hash32, Bytes>> Tolva::cached(Area area,
                                                        const std::vector<cas::Hash32>& keys) const {
  auto found = TARNEL_TRY(cached_by(area, keys));
  std::map<cas::Hash32, Bytes> records;
  for (auto& [key, record] : found) records[key] = std::move(record.first);
  return records;
}

// Three outcomes: a release, an empty optional when the channel has none yet, and an error for
// everything else.
TolvaResult<std::optional<Released>> Tolva::release(std::string_view channel) const {
  if (!release::is_plain_name(channel, release::kMaxChannelLength)) {
    return std::unexpected(TolvaError::nonsense("no channel is called that"));
  }
  auto checked = check_status(TARNEL_TRY(request_at(*this, "GET", "/releases/" + std::string(channel), {}, std::nullopt)));
  if (!checked) {
    // Status and code must both match, since a 404 for another reason, such as an unknown game,
    // must stay an error and not read as an unreleased channel.
    if (checked.error().status == 404 && checked.error().code == "no_release") {
      return std::optional<Released>();
    }
    return std::unexpected(checked.error());
  }
  Json answer = body_json(*checked);
  auto commit = commit_id_member(answer, "commit");
  auto tree_root = commit_id_member(answer, "tree_root");
  const Json* record = answer.get("release");
  auto release = record ? release::Release::from_json(*record) : std::nullopt;
  // The record names its own channel, so an answer about a different channel than the one asked is
  // turned down here.
  if (!commit || !tree_root || !release || release->channel != channel) {
    return std::unexpected(TolvaError::nonsense("it does not say what was released"));
  }
  Released released{*commit, *tree_root, 0, 0, text_or_empty(answer, "title"), std::move(*release)};
  // The number is signed in JSON and unsigned in the result; a negative or missing one leaves the
  // 0 set above.
  if (const Json* number = answer.get("number"); number && number->as_i64() && *number->as_i64() >= 0) {
    released.number = static_cast<std::uint64_t>(*number->as_i64());
  }
  if (const Json* when = answer.get("when")) released.when = when->as_i64().value_or(0);
  return std::optional<Released>(std::move(released));
}

TolvaResult<ObjectBatch> Tolva::objects(std::string_view channel,
                                        const std::vector<cas::Hash32>& ids) const {
  if (!release::is_plain_name(channel, release::kMaxChannelLength) || ids.empty() || ids.size() > kMaxObjectIds) {
    return std::unexpected(
        TolvaError::nonsense("that many parts of a release cannot be asked for at once"));
  }
  SendOptions options;
  // Parts that arrived whole are worth keeping, so a transfer that breaks off still comes back as
  // a reply, with the reason in cut_short.
  options.keep_partial = true;
  Reply reply = TARNEL_TRY(request_at(*this, "POST", "/releases/" + std::string(channel) + "/objects",
                                      {{"Content-Type", "application/octet-stream"}}, ids_body(ids),
                                      options));
  bool broke = reply.cut_short.has_value();
  // The status is tested here and not by check_status because a refusal that broke off may lack
  // its code and message; the break is then the error reported.
  if (reply.status < 200 || reply.status > 299) {
    if (broke) return std::unexpected(TolvaError::unreachable(*reply.cut_short));
    return std::unexpected(refusal_of(reply));
  }
  ObjectBatch batch = TARNEL_TRY(read_objects(reply.body, ids, broke));
  // The list of ids is not empty, so equal sizes mean the answer settled nothing. Absent ids count
  // as settled: of three ids, one absent and two not sent still give a batch.
  if (batch.not_sent.size() == ids.size()) {
    if (broke) return std::unexpected(TolvaError::unreachable(*reply.cut_short));
    return std::unexpected(TolvaError::nonsense("a batch has none of the parts that were asked for"));
  }
  batch.cut_short = broke;
  return batch;
}

}  // namespace tarnel::tolva_client
