/*
 * Answers HTTP requests by matching the path in Unreal::answer, deriving a cache key from its
 * parts, and then reading, writing or dropping the record under that key. Bodies of blobs and
 * keyed values stream through store_body, which can check them before they are kept, while
 * reply_of and head_of turn records back into replies. A reference object is kept only when the
 * blobs it names are present. Until then its bytes wait in open_, the client uploads what the
 * "needs" answer lists, and finalize tries again. Two pieces of state outlive a request, open_ and
 * checked_, each behind its own mutex.
 */
#include "ddc/zen/unreal.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "cas/blake3.h"

namespace tarnel::ddc::zen {
namespace {

constexpr http::Refused kNoRoute{404, "nothing is called that here"};
constexpr http::Refused kNothingKept{404, "nothing is kept there"};
constexpr http::Refused kNoIoHash{400, "that is no IoHash"};
constexpr http::Refused kKeyNotIoHash{400, "a record's key is an IoHash"};
constexpr http::Refused kWrongBytes{400, "its bytes are not the ones its hash is of"};
constexpr http::Refused kBadMethod{405, "that cannot be done with what is there"};
constexpr http::Refused kExistsAsk{400, "ask for up to 256 blobs, each by its IoHash"};
constexpr http::Refused kRefKey{400, "a reference's key is an IoHash"};
constexpr http::Refused kRefHash{400, "a reference comes with its IoHash"};
constexpr http::Refused kNotCompact{400, "that is not a compact object"};
constexpr http::Refused kNotCompressed{400, "that is not a compressed buffer of that hash"};
constexpr http::Refused kIsObject{406, "what is kept there is an object"};
constexpr http::Refused kRefType{415, "a reference is compact binary, or bytes"};
constexpr http::Refused kTooManyOpen{503, "too many references wait for their blobs"};
constexpr std::string_view kOctets = "application/octet-stream";
constexpr std::string_view kCompressed = "application/x-ue-comp";
constexpr std::string_view kCompactBinary = "application/x-ue-cb";
constexpr std::string_view kInline = "application/x-jupiter-inline";
// The largest part read whole into a reply; a larger one is sent as chunks.
constexpr std::uint64_t kInMemory = 1048576;
// Smaller answers are read into the reply: a copy costs less than a second
// call.
constexpr std::uint64_t kFromFilesAbove = 16384;
constexpr std::size_t kMostExists = 256;

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale.
// Keys are built from it, so a change here would lose the records already kept.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A view of the raw hash bytes, not of their hex text. It borrows from `hash` and must not outlive
// it.
std::string_view as_text(const IoHash& hash) {
  return std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
}

// The two contexts keep a plain and a compressed blob of the same hash in separate records, so
// neither overwrites the other.
cas::Hash32 blob_key(std::string_view ns, const IoHash& hash, bool compressed) {
  return key_of(compressed ? kCompressedContext : kBlobContext, {ns, as_text(hash)});
}

IoHash io_hash_of_bytes(std::span<const std::uint8_t> bytes) {
  const cas::blake3::Digest digest = cas::blake3::hash(bytes);
  IoHash out{};
  std::memcpy(out.data(), digest.data(), out.size());
  return out;
}

// The bucket is folded to lower case, so "Mesh" and "mesh" find one record; the namespace is taken
// as spelled.
cas::Hash32 structured_key(std::string_view ns, std::string_view bucket, const IoHash& key) {
  return key_of(kStructuredContext, {ns, lower_ascii(bucket), as_text(key)});
}

Json identifier(std::string_view name, const IoHash& hash) {
  Json answer = Json::object();
  answer.set(name, Json(io_hash_text(hash)));
  return answer;
}

http::Reply json(const Json& value) { return http::Reply::with(200, http::kJson, value.to_string()); }

// The streamed body as one part, with its IoHash; a refusal as a reply.
struct Stored {
  Part part;
  IoHash hash{};
};
// `watch` sees every piece before it is written and may stop the put.
// `judge` sees the IoHash of the whole body before any of it is kept and may
// refuse it: then what came is dropped, and the store holds none of it.
using Watch = std::function<std::optional<http::Refused>(std::span<const std::uint8_t>)>;
using Judge = std::function<std::optional<http::Refused>(const IoHash&)>;
// Streams the body into the store piece by piece and gives back the finished part. It does not put
// the part under a key: that is left to the caller, through kept_or_refused.
std::expected<Stored, http::Reply> store_body(Cache& cache, http::Body& body, std::string_view name,
                                              const Watch& watch = {}, const Judge& judge = {}) {
  // A judge can speak only when the whole hash is known, so with one the store is told to take the
  // content at the finish and not as it comes.
  Putting put = cache.put(judge ? Putting::Taking::WhenFinished : Putting::Taking::AsItComes);
  for (;;) {
    auto piece = body.next();
    if (!piece) return std::unexpected(http::Reply::refused(http::refused::kBodyCut));
    // An error above means the body was cut short; an empty piece here means it ended as it
    // should.
    if (!*piece) break;
    if (watch) {
      if (auto stop = watch(**piece)) return std::unexpected(http::Reply::refused(*stop));
    }
    if (auto wrote = put.write(**piece); !wrote) {
      return std::unexpected(http::Reply::refused(http::refused_from(wrote.error())));
    }
  }
  // The hash is asked for before finish(), so that a refusal can still leave the put unfinished.
  auto content = put.content_hash();
  if (!content) return std::unexpected(http::Reply::refused(http::refused_from(content.error())));
  const IoHash hash = io_hash_of(*content);
  if (judge) {
    if (auto refused = judge(hash)) return std::unexpected(http::Reply::refused(*refused));
  }
  // Kind 0 is the kind that reply_of, head_of and the checks look up again; `name` is the content
  // type.
  auto part = put.finish(0, name);
  if (!part) return std::unexpected(http::Reply::refused(http::refused_from(part.error())));
  return Stored{std::move(*part), hash};
}

// Refuses a body whose IoHash is not `wanted`.
Judge hash_is(const IoHash& wanted) {
  // Captures the hash by copy, so the judge does not depend on the caller's reference.
  return [wanted](const IoHash& hash) {
    return hash == wanted ? std::nullopt : std::optional(kWrongBytes);
  };
}

// The caller builds the reply for success beforehand; it is sent only if the record was kept, and
// otherwise the cache's error takes its place.
http::Reply kept_or_refused(Cache& cache, const cas::Hash32& key, Part part, http::Reply reply) {
  std::vector<Part> parts;
  parts.push_back(std::move(part));
  if (auto kept = cache.keep(key, std::move(parts)); !kept) return http::Reply::refused(http::refused_from(kept.error()));
  return reply;
}

// `whole_bytes`: the caller looks into the bytes (a reference's object),
// which must then be in memory.
std::optional<http::Reply> reply_of(Cache& cache, const Record& record, bool whole_bytes) {
  const Part* part = record.part_of_kind(0);
  if (!part) return std::nullopt;
  http::Reply reply;
  reply.content_type = part->name.empty() ? std::string(kOctets) : part->name;
  reply.headers.emplace_back("X-Jupiter-IoHash", io_hash(part->hash));
  // Proven bytes in pack files go from there, copied by no one; the places
  // are found before the head is sent, so that what cannot be sent is
  // still a miss.
  if (!whole_bytes && part->file.size >= kFromFilesAbove && part->file.size <= kInMemory) {
    if (auto places = cache.places_to_send(part->file)) {
      reply.places = std::move(*places);
      reply.stated_length = part->file.size;
      // Counted here because this return passes by the count at the end.
      cache.counters().add(Count::BytesOut, part->file.size);
      return reply;
    }
  }
  // This holds even with `whole_bytes`, so a caller that wants the bytes must first see that
  // `chunk_form` is not set.
  if (part->file.size > kInMemory) {
    auto chunks = cache.chunks_here(part->file);
    if (!chunks) return std::nullopt;
    reply.chunk_form = true;
    reply.chunks = std::move(*chunks);
    reply.stated_length = part->file.size;
  } else {
    auto bytes = cache.read(part->file, kInMemory);
    if (!bytes) return std::nullopt;
    reply.bytes = std::move(*bytes);
  }
  cache.counters().add(Count::BytesOut, part->file.size);
  return reply;
}

}  // namespace


std::string io_hash_text(const IoHash& hash) { return compact::hex(hash); }

// Keeps the front of the longer hash, so a stored part can be compared with an IoHash without
// reading its bytes again.
IoHash io_hash_of(const cas::Hash32& hash) {
  IoHash out{};
  std::memcpy(out.data(), hash.data(), out.size());
  return out;
}

// A value that is missing, longer than 120 characters or not printable ASCII gives an empty
// string. Parameters are cut off: "text/plain; charset=utf-8" becomes "text/plain". The result is
// stored as a part's name and sent back later as a header.
std::string content_type(const http::Head& head) {
  auto value = head.header("content-type");
  if (!value || value->size() > 120) return {};
  if (!std::ranges::all_of(*value, [](char c) { return c >= 0x20 && c <= 0x7E; })) return {};
  return std::string(http::trim(value->substr(0, value->find(';'))));
}

// The key is made from the parsed hash bytes, not from the text in the path. PUT, GET and finalize
// must all derive it here, or they would not meet at the same record.
std::optional<cas::Hash32> ref_key(std::string_view ns, std::string_view bucket, std::string_view key) {
  auto hash = compact::io_hash(key);
  if (!hash) return std::nullopt;
  return key_of(kRefContext, {ns, lower_ascii(bucket), as_text(*hash)});
}

// An empty list is the answer for success: nothing more has to be uploaded.
http::Reply needs(const http::Head& head, std::span<const IoHash> hashes) {
  if (head.lists("accept", kCompactBinary)) {
    return http::Reply::with(200, kCompactBinary, compact::list_of_hashes("needs", hashes));
  }
  Json list = Json::array();
  for (const IoHash& hash : hashes) list.if_array()->push_back(Json(io_hash_text(hash)));
  Json answer = Json::object();
  answer.set("needs", std::move(list));
  return json(answer);
}

// A record can be found although its bytes then cannot be read, so the lookup is done once more
// before the answer is a miss. The bytes are asked for in memory because refs() may parse them.
http::Reply send_record(Cache& cache, const cas::Hash32& key) {
  for (int tries = 0; tries < 2; ++tries) {
    auto found = cache.find(key);
    if (!found) break;
    if (auto reply = reply_of(cache, found->record, true)) return std::move(*reply);
  }
  return http::Reply::refused(kNothingKept);
}

namespace {

// Gives the length and headers from the record alone. The chunk form is set without any chunks, so
// the length can be stated though no content was read.
http::Reply head_of(const std::optional<Record>& record) {
  const Part* part = record ? record->part_of_kind(0) : nullptr;
  if (!part) return http::Reply::refused(kNothingKept);
  http::Reply reply;
  reply.content_type = part->name.empty() ? std::string(kOctets) : part->name;
  reply.headers.emplace_back("X-Jupiter-IoHash", io_hash(part->hash));
  reply.chunk_form = true;
  reply.stated_length = part->file.size;
  return reply;
}

}  // namespace

http::Reply head_record(Cache& cache, const cas::Hash32& key) { return head_of(cache.known(key)); }

// Reads, deletes or stores one value under a key the caller has already derived. PUT and POST do
// the same here and answer with the IoHash of what was stored.
http::Reply keyed(Cache& cache, const http::Head& head, http::Body& body, const cas::Hash32& key) {
  if (head.method == "HEAD") return head_record(cache, key);
  if (head.method == "GET") return send_record(cache, key);
  if (head.method == "DELETE") {
    // Keeping a record of no parts is how a value is deleted.
    if (auto kept = cache.keep(key, {}); !kept) return http::Reply::refused(http::refused_from(kept.error()));
    return http::Reply::with(204, "", "");
  }
  if (head.method != "PUT" && head.method != "POST") return http::Reply::refused(kBadMethod);
  std::optional<IoHash> named;
  if (auto header = head.header("x-jupiter-iohash")) {
    // A header that cannot be parsed is refused, not ignored, since the client meant its bytes to
    // be checked. Without the header any body is taken.
    named = compact::io_hash(*header);
    if (!named) return http::Reply::refused(kNoIoHash);
  }
  auto stored = store_body(cache, body, content_type(head), {}, named ? hash_is(*named) : Judge{});
  if (!stored) return std::move(stored.error());
  const IoHash hash = stored->hash;
  return kept_or_refused(cache, key, std::move(stored->part), json(identifier("transactionId", hash)));
}

// Includes references older than kOpenFor, as these are swept out only when hold_open runs.
std::size_t Unreal::open_count() {
  std::lock_guard lock(open_mutex_);
  return open_.size();
}

// The set is bounded by emptying it when full. Forgetting a pair costs only another reading of
// that blob, never a wrong answer.
void Unreal::remember_checked(const IoHash& hash, const cas::Hash32& content) {
  std::lock_guard lock(checked_mutex_);
  if (checked_.size() >= kMostChecked) checked_.clear();
  checked_.emplace(hash, content);
}

// Tells whether the record really holds the content that `hash` names. For a plain blob, comparing
// the stored hash is enough. A compressed buffer's name is not the hash of its stored bytes, so it
// has to be read through compact::Checking, once for each pair in checked_.
bool Unreal::check_compressed_blob(Cache& cache, const IoHash& hash, bool compressed, const Record& record) {
  const Part* part = record.part_of_kind(0);
  if (!part) return false;
  if (!compressed) return io_hash_of(part->hash) == hash;
  {
    // The lock covers only the lookup, so a long read below does not hold up other requests. Two
    // requests may then check the same blob at once, and the set simply keeps one entry.
    std::lock_guard lock(checked_mutex_);
    // The pair ties the name to the exact stored bytes, so other content under the same name is
    // checked anew.
    if (checked_.contains({hash, part->hash})) return true;
  }
  compact::Checking checking(hash);
  const bool whole = cache.each_piece(part->file, [&](std::span<const std::uint8_t> piece) { checking.see(piece); });
  // What is not all here cannot be judged now; sending it will fail on its
  // own if it never comes.
  if (!whole) return true;
  if (!checking.is_one()) return false;
  remember_checked(hash, part->hash);
  return true;
}

// Looks the blob up at most twice. A record that fails its check is disowned and never sent, and
// the second round may find a good one; after that the answer is a miss.
http::Reply Unreal::send_blob(Cache& cache, std::string_view ns, const IoHash& hash, bool compressed) {
  const cas::Hash32 key = blob_key(ns, hash, compressed);
  for (int tries = 0; tries < 2; ++tries) {
    auto found = cache.find(key);
    if (!found) break;
    if (!check_compressed_blob(cache, hash, compressed, found->record)) {
      cache.disown(found->record);
      continue;
    }
    if (auto reply = reply_of(cache, found->record, false)) return std::move(*reply);
  }
  return http::Reply::refused(kNothingKept);
}

// Serves one blob whose hash stands in the path. Uploads are proven against that hash before a
// record is kept.
http::Reply Unreal::blob(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                         const IoHash& hash, bool compressed) {
  const cas::Hash32 key = blob_key(ns, hash, compressed);
  if (head.method == "HEAD") {
    auto record = cache.known(key);
    // HEAD makes the same check as GET, so it does not promise a blob that GET would then refuse.
    // The first HEAD for a compressed blob may therefore read all of it.
    if (!record || !check_compressed_blob(cache, hash, compressed, *record)) return http::Reply::refused(kNothingKept);
    return head_of(record);
  }
  if (head.method == "GET") return send_blob(cache, ns, hash, compressed);
  if (head.method != "PUT" && head.method != "POST") return http::Reply::refused(kBadMethod);
  if (!compressed) {
    // The stored type is fixed, whatever Content-Type the client sent.
    auto stored = store_body(cache, body, kOctets, {}, hash_is(hash));
    if (!stored) return std::move(stored.error());
    return kept_or_refused(cache, key, std::move(stored->part), json(identifier("identifier", hash)));
  }
  // A buffer that names another hash is refused as soon as its header has
  // come, before the rest of it is stored.
  compact::Checking checking(hash);
  // Both callbacks share `checking`: the first feeds it, and the second asks for its verdict at
  // the end, which also catches a buffer that stopped too early. The judge ignores the hash it is
  // given, as that is of the compressed bytes.
  auto stored = store_body(
      cache, body, kCompressed,
      [&](std::span<const std::uint8_t> piece) {
        checking.see(piece);
        return checking.failed() ? std::optional(kNotCompressed) : std::nullopt;
      },
      [&](const IoHash&) { return checking.is_one() ? std::nullopt : std::optional(kNotCompressed); });
  if (!stored) return std::move(stored.error());
  // The upload has just been checked, so the next request need not read it again. This must come
  // before the part is moved away below.
  remember_checked(hash, stored->part.hash);
  return kept_or_refused(cache, key, std::move(stored->part), json(identifier("identifier", hash)));
}

// The client names no hash, so there is nothing to check against: the hash of what came makes the
// key and is told back.
http::Reply Unreal::post_blob(Cache& cache, http::Body& body, std::string_view ns) {
  auto stored = store_body(cache, body, kOctets);
  if (!stored) return std::move(stored.error());
  const IoHash hash = stored->hash;
  return kept_or_refused(cache, blob_key(ns, hash, false), std::move(stored->part),
                         json(identifier("identifier", hash)));
}

// Gives back the hashes kept neither compressed nor plain. Of A, B and C, with A kept compressed
// and B plain, the first pass drops A, the second drops B, and C is left. Order and duplicates
// stay as they came.
std::vector<IoHash> Unreal::lacking(Cache& cache, std::string_view ns, std::vector<IoHash> hashes) {
  for (bool compressed : {true, false}) {
    std::erase_if(hashes, [&](const IoHash& hash) {
      auto record = cache.known(blob_key(ns, hash, compressed));
      // A record that fails its check counts as lacking, so the client is asked to upload the blob
      // again.
      return record && check_compressed_blob(cache, hash, compressed, *record);
    });
  }
  return hashes;
}

// Despite the route's name, the answer lists the blobs that are not there. Query entries other
// than "id" are passed over, and no ids give an empty list.
http::Reply Unreal::exists(Cache& cache, const http::Head& head, std::string_view ns) {
  std::vector<IoHash> ids;
  for (const auto& [name, value] : head.query) {
    if (name != "id") continue;
    auto hash = compact::io_hash(value);
    // The size is tested before adding: 256 ids pass, and the next one is refused.
    if (!hash || ids.size() == kMostExists) return http::Reply::refused(kExistsAsk);
    ids.push_back(*hash);
  }
  return needs(head, lacking(cache, ns, std::move(ids)));
}

// Keeps an object's bytes in memory until its blobs arrive. Sweeping, counting and adding happen
// under one lock, so requests running side by side cannot together pass the limits.
std::optional<http::Refused> Unreal::hold_open(const OpenKey& key,
                                               std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  std::lock_guard lock(open_mutex_);
  const Clock::time_point now = Clock::now();
  std::erase_if(open_, [&](const auto& entry) { return now - entry.second.opened >= kOpenFor; });
  std::uint64_t others = 0;
  for (const auto& [held_key, open] : open_) {
    // An entry under the same key is about to be replaced, so it is not counted. With 1024 entries
    // held, sending one of them again passes with 1023 others, while a new one is refused.
    if (held_key != key) others += open.bytes->size();
  }
  const std::size_t other_count = open_.size() - (open_.contains(key) ? 1 : 0);
  if (other_count >= kMostOpen || others + bytes->size() > kMostOpenBytes) return kTooManyOpen;
  // Sending the reference again also starts its waiting time anew.
  open_[key] = Open{std::move(bytes), now};
  return std::nullopt;
}

// Used by both the first PUT and finalize. It keeps the object if all blobs it names are there;
// otherwise it holds the bytes and answers with those missing. The caller must already have proven
// that `bytes` has the IoHash `hash`.
http::Reply Unreal::keep_object(Cache& cache, const http::Head& head, std::string_view ns, const cas::Hash32& key,
                                const IoHash& hash, std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  auto named = compact::named(*bytes);
  if (!named) return http::Reply::refused(kNotCompact);
  std::vector<IoHash> wanted = std::move(named->objects);
  wanted.insert(wanted.end(), named->binaries.begin(), named->binaries.end());
  // This may read blobs to check them, so it runs without open_mutex_ held.
  std::vector<IoHash> missing = lacking(cache, ns, std::move(wanted));
  if (!missing.empty()) {
    // `bytes` is given away here, which is fine only because this branch returns.
    if (auto refused = hold_open({key, hash}, std::move(bytes))) return http::Reply::refused(*refused);
    return needs(head, missing);
  }
  Putting put = cache.put();
  if (auto wrote = put.write(*bytes); !wrote) return http::Reply::refused(http::refused_from(wrote.error()));
  auto part = put.finish(0, kCompactBinary);
  if (!part) return http::Reply::refused(http::refused_from(part.error()));
  std::vector<Part> parts;
  parts.push_back(std::move(*part));
  if (auto kept = cache.keep(key, std::move(parts)); !kept) return http::Reply::refused(http::refused_from(kept.error()));
  {
    std::lock_guard lock(open_mutex_);
    // Erased only after the record is kept: if storing failed, a waiting entry stays and finalize
    // can be called again. If nothing waited, this does nothing.
    open_.erase({key, hash});
  }
  return needs(head, {});
}

// Called when the client has uploaded the missing blobs. If nothing waits under this key and hash,
// it still succeeds when the record already holds that very content, so a repeated call does no
// harm.
http::Reply Unreal::finalize(Cache& cache, const http::Head& head, std::string_view ns, const cas::Hash32& key,
                             const IoHash& hash) {
  std::shared_ptr<const std::vector<std::uint8_t>> waiting;
  {
    std::lock_guard lock(open_mutex_);
    // Sharing the pointer keeps the bytes alive after the lock is gone, even if another request
    // replaces or erases the entry.
    if (auto it = open_.find({key, hash}); it != open_.end()) waiting = it->second.bytes;
  }
  // Blobs may still be missing; then the object is held again and the list is sent once more.
  if (waiting) return keep_object(cache, head, ns, key, hash, std::move(waiting));
  auto record = cache.record_here(key);
  const Part* part = record ? record->part_of_kind(0) : nullptr;
  if (!part || io_hash_of(part->hash) != hash) return http::Reply::refused(kNothingKept);
  return needs(head, {});
}

// Replaces a reference's object with the payload it points to, which saves the client a second
// request. Nothing returned means the caller sends the object itself.
std::optional<http::Reply> Unreal::inline_reply(Cache& cache, std::string_view ns,
                                                std::span<const std::uint8_t> object) {
  auto named = compact::named(object);
  // Only an object that names one binary and no other object can be replaced without losing
  // something.
  if (!named || !named->objects.empty() || named->binaries.size() != 1) return std::nullopt;
  const IoHash& payload = named->binaries.front();
  for (bool compressed : {true, false}) {
    http::Reply reply = send_blob(cache, ns, payload, compressed);
    if (reply.status != 200) continue;
    reply.content_type = kInline;
    // Replaces all headers, among them the IoHash of the payload's stored bytes that reply_of had
    // set.
    reply.headers = {{"X-Jupiter-InlinePayloadHash", io_hash_text(payload)}};
    return reply;
  }
  return std::nullopt;
}

// Serves references, which hold either plain bytes or a compact object naming blobs. Only the
// object form can wait for blobs.
http::Reply Unreal::refs(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                         std::string_view bucket, std::string_view key_text) {
  // ".raw" comes off first, so a key ending in ".uecb.raw" loses both endings.
  const bool raw = key_text.ends_with(".raw");
  if (raw) key_text.remove_suffix(4);
  if (key_text.ends_with(".uecb")) key_text.remove_suffix(5);
  auto key = ref_key(ns, bucket, key_text);
  if (!key) return http::Reply::refused(kRefKey);
  if (head.method == "HEAD") return head_record(cache, *key);
  if (head.method == "GET") {
    http::Reply found = send_record(cache, *key);
    if (found.status != 200 || found.content_type != kCompactBinary) return found;
    if (raw) return http::Reply::refused(kIsObject);
    // An object sent as chunks has no bytes in memory to parse, so it goes out as it is.
    if (!found.chunk_form && head.lists("accept", kInline)) {
      if (auto inlined = inline_reply(cache, ns, found.bytes)) return std::move(*inlined);
    }
    return found;
  }
  if (head.method == "DELETE") {
    if (auto kept = cache.keep(*key, {}); !kept) return http::Reply::refused(http::refused_from(kept.error()));
    return http::Reply::with(204, "", "");
  }
  if (head.method != "PUT") return http::Reply::refused(kBadMethod);
  auto header = head.header("x-jupiter-iohash");
  // Both a missing and an unreadable header end in a refusal, since a reference is not taken
  // unproven.
  auto hash = header ? compact::io_hash(*header) : std::nullopt;
  if (!hash) return http::Reply::refused(kRefHash);
  const std::string type = content_type(head);
  // Plain bytes name no blobs, so the reference is kept at once and nothing is needed.
  if (type.empty() || type == kOctets) {
    auto stored = store_body(cache, body, kOctets, {}, hash_is(*hash));
    if (!stored) return std::move(stored.error());
    return kept_or_refused(cache, *key, std::move(stored->part), needs(head, {}));
  }
  if (type != kCompactBinary) return http::Reply::refused(kRefType);
  // An object is read whole, up to kMostObject, because it has to be parsed and may have to wait
  // in memory.
  auto bytes = body.read(kMostObject);
  if (!bytes) return http::Reply::refused(bytes.error());
  // This body does not pass through store_body, so its hash is checked here.
  if (io_hash_of_bytes(*bytes) != *hash) return http::Reply::refused(kWrongBytes);
  return keep_object(cache, head, ns, *key, *hash, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
}

// Handles GET and PUT itself and leaves the other methods to keyed().
http::Reply Unreal::structured(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                               std::string_view bucket, std::string_view key_text) {
  auto key = compact::io_hash(key_text);
  if (!key) return http::Reply::refused(kKeyNotIoHash);
  const cas::Hash32 record_key = structured_key(ns, bucket, *key);
  if (head.method == "GET") {
    http::Reply reply = send_record(cache, record_key);
    if (reply.status != 200) return reply;
    if (!head.header("accept") || head.lists("accept", "*/*") || head.lists("accept", reply.content_type)) {
      return reply;
    }
    return http::Reply::refused(kNothingKept);
  }
  // Unlike the PUT in keyed(), this answers 201 with the hash in a header, and does not look at an
  // IoHash the client may send.
  if (head.method == "PUT") {
    auto stored = store_body(cache, body, content_type(head));
    if (!stored) return std::move(stored.error());
    http::Reply created = http::Reply::with(201, "", "");
    created.headers.emplace_back("X-Jupiter-IoHash", io_hash_text(stored->hash));
    return kept_or_refused(cache, record_key, std::move(stored->part), std::move(created));
  }
  return keyed(cache, head, body, record_key);
}

// Chooses the handler by the number of path parts and the fixed words among them. The first match
// wins, so the order of the tests matters.
http::Reply Unreal::answer(Cache& cache, const http::Head& head, http::Body& body) {
  const std::vector<std::string>& p = head.path;
  const std::string& method = head.method;
  const bool read = method == "GET" || method == "HEAD";
  const bool health = (p.size() == 1 && (p[0] == "healthz" || p[0] == "health")) ||
                      (p.size() == 2 && p[0] == "health" && (p[1] == "live" || p[1] == "ready"));
  if (health) return read ? http::Reply::with(200, "text/plain", "Healthy") : http::Reply::refused(kNoRoute);
  if (!p.empty() && p[0] == "z$") {
    // The short form has no namespace, so a fixed one stands in; "z$", bucket and key are then the
    // three parts.
    if (p.size() == 3) return structured(cache, head, body, "ue4.ddc", p[1], p[2]);
    if (p.size() == 4) return structured(cache, head, body, p[1], p[2], p[3]);
    if (p.size() == 5) {
      // The key must be well formed but takes no part in the lookup. The value's hash alone names
      // the blob, so this route shares its records with compressed-blobs of the same namespace.
      if (!compact::io_hash(p[3])) return http::Reply::refused(kKeyNotIoHash);
      auto value = compact::io_hash(p[4]);
      if (!value) return http::Reply::refused(kNoIoHash);
      return blob(cache, head, body, p[1], *value, true);
    }
    return http::Reply::refused(kNoRoute);
  }
  if (p.size() < 3 || p[0] != "api" || p[1] != "v1") return http::Reply::refused(kNoRoute);
  if (p.size() == 3 && p[2] == "status") {
    if (!read) return http::Reply::refused(kNoRoute);
    return json(Json::obj({{"version", Json("0.10.0")},
                           {"serverVersion", Json("0.10.0")},
                           {"capabilities", Json::array({Json("ddc")})}}));
  }
  if (p.size() == 4 && p[2] == "blobs") {
    if (method != "POST" && method != "PUT") return http::Reply::refused(kBadMethod);
    return post_blob(cache, body, p[3]);
  }
  if (p.size() == 5 && p[2] == "ddc") {
    // This route carries no namespace, so "default" is used; the other two parts are taken as
    // spelled.
    return keyed(cache, head, body, key_of(kPlainContext, {"default", p[3], p[4]}));
  }
  const bool blobs = p[2] == "blobs" || p[2] == "compressed-blobs";
  // Must come before the route below, which would take "exists" for a hash and refuse it. Both
  // blob words give the same answer, as lacking() looks for either form.
  if (p.size() == 5 && blobs && p[4] == "exists" && (method == "GET" || method == "POST")) {
    return exists(cache, head, p[3]);
  }
  if (p.size() == 5 && blobs) {
    auto hash = compact::io_hash(p[4]);
    if (!hash) return http::Reply::refused(kNoIoHash);
    return blob(cache, head, body, p[3], *hash, p[2] == "compressed-blobs");
  }
  if (p.size() == 6 && p[2] == "refs") return refs(cache, head, body, p[3], p[4], p[5]);
  if (p.size() == 7 && p[2] == "c" && p[3] == "ddc") {
    std::string key = p[6];
    // The key with and without ".raw" names the same record.
    if (key.ends_with(".raw")) key.resize(key.size() - 4);
    return keyed(cache, head, body, key_of(kLegacyContext, {p[4], lower_ascii(p[5]), key}));
  }
  if (p.size() == 8 && p[2] == "refs" && p[6] == "finalize") {
    if (method != "PUT" && method != "POST") return http::Reply::refused(kNoRoute);
    auto hash = compact::io_hash(p[7]);
    if (!hash) return http::Reply::refused(kNoIoHash);
    // The key text must be the bare IoHash here, since endings such as ".uecb" are not taken off
    // as in refs().
    auto key = ref_key(p[3], p[4], p[5]);
    if (!key) return http::Reply::refused(kRefKey);
    return finalize(cache, head, p[3], *key, *hash);
  }
  return http::Reply::refused(kNoRoute);
}

}  // namespace tarnel::ddc::zen
