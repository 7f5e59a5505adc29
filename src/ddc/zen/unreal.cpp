#include "ddc/zen/unreal.h"

#include <algorithm>
#include <cstring>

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
constexpr std::string_view kOctets = "application/octet-stream";
constexpr std::uint64_t kInMemory = 1048576;
constexpr std::size_t kMostExists = 256;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view as_text(const IoHash& hash) {
  return std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
}

cas::Hash32 blob_key(std::string_view ns, const IoHash& hash, bool compressed) {
  return key_of(compressed ? kCompressedContext : kBlobContext, {ns, as_text(hash)});
}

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
std::expected<Stored, http::Reply> store_body(Cache& cache, http::Body& body, std::string_view name) {
  Putting put = cache.put();
  for (;;) {
    auto piece = body.next();
    if (!piece) return std::unexpected(http::Reply::refused(http::refused::kBodyCut));
    if (!*piece) break;
    if (auto wrote = put.write(**piece); !wrote) {
      return std::unexpected(http::Reply::refused(http::refused_from(wrote.error())));
    }
  }
  auto part = put.finish(0, name);
  if (!part) return std::unexpected(http::Reply::refused(http::refused_from(part.error())));
  Stored stored{std::move(*part), {}};
  stored.hash = io_hash_of(stored.part.hash);
  return stored;
}

http::Reply kept_or_refused(Cache& cache, const cas::Hash32& key, Part part, http::Reply reply) {
  std::vector<Part> parts;
  parts.push_back(std::move(part));
  if (auto kept = cache.keep(key, std::move(parts)); !kept) return http::Reply::refused(http::refused_from(kept.error()));
  return reply;
}

std::optional<http::Reply> reply_of(Cache& cache, const Record& record) {
  const Part* part = record.part_of_kind(0);
  if (!part) return std::nullopt;
  http::Reply reply;
  reply.content_type = part->name.empty() ? std::string(kOctets) : part->name;
  reply.headers.emplace_back("X-Jupiter-IoHash", io_hash(part->hash));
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

std::optional<IoHash> parse_io_hash(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  auto full = cas::Hash32::from_hex(std::string(text) + std::string(24, '0'));
  if (!full) return std::nullopt;
  IoHash hash{};
  std::memcpy(hash.data(), full->data(), hash.size());
  return hash;
}

std::string io_hash_text(const IoHash& hash) {
  cas::Hash32 full;
  std::memcpy(full.bytes.data(), hash.data(), hash.size());
  return io_hash(full);
}

IoHash io_hash_of(const cas::Hash32& hash) {
  IoHash out{};
  std::memcpy(out.data(), hash.data(), out.size());
  return out;
}

std::string content_type(const http::Head& head) {
  auto value = head.header("content-type");
  if (!value || value->size() > 120) return {};
  if (!std::ranges::all_of(*value, [](char c) { return c >= 0x20 && c <= 0x7E; })) return {};
  return std::string(http::trim(value->substr(0, value->find(';'))));
}

http::Reply send_record(Cache& cache, const cas::Hash32& key) {
  for (int tries = 0; tries < 2; ++tries) {
    auto found = cache.find(key);
    if (!found) break;
    if (auto reply = reply_of(cache, found->record)) return std::move(*reply);
  }
  return http::Reply::refused(kNothingKept);
}

http::Reply head_record(Cache& cache, const cas::Hash32& key) {
  auto record = cache.known(key);
  const Part* part = record ? record->part_of_kind(0) : nullptr;
  if (!part) return http::Reply::refused(kNothingKept);
  http::Reply reply;
  reply.content_type = part->name.empty() ? std::string(kOctets) : part->name;
  reply.headers.emplace_back("X-Jupiter-IoHash", io_hash(part->hash));
  reply.chunk_form = true;
  reply.stated_length = part->file.size;
  return reply;
}

http::Reply keyed(Cache& cache, const http::Head& head, http::Body& body, const cas::Hash32& key) {
  if (head.method == "HEAD") return head_record(cache, key);
  if (head.method == "GET") return send_record(cache, key);
  if (head.method == "DELETE") {
    if (auto kept = cache.keep(key, {}); !kept) return http::Reply::refused(http::refused_from(kept.error()));
    return http::Reply::with(204, "", "");
  }
  if (head.method != "PUT" && head.method != "POST") return http::Reply::refused(kBadMethod);
  std::optional<IoHash> named;
  if (auto header = head.header("x-jupiter-iohash")) {
    named = parse_io_hash(*header);
    if (!named) return http::Reply::refused(kNoIoHash);
  }
  auto stored = store_body(cache, body, content_type(head));
  if (!stored) return std::move(stored.error());
  if (named && *named != stored->hash) return http::Reply::refused(kWrongBytes);
  const IoHash hash = stored->hash;
  return kept_or_refused(cache, key, std::move(stored->part), json(identifier("transactionId", hash)));
}

http::Reply Unreal::blob(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                         const IoHash& hash) {
  const cas::Hash32 key = blob_key(ns, hash, false);
  auto passes = [&](const Record& record) {
    const Part* part = record.part_of_kind(0);
    return part && io_hash_of(part->hash) == hash;
  };
  if (head.method == "HEAD") {
    auto record = cache.known(key);
    if (!record || !passes(*record)) return http::Reply::refused(kNothingKept);
    return head_record(cache, key);
  }
  if (head.method == "GET") {
    for (int tries = 0; tries < 2; ++tries) {
      auto found = cache.find(key);
      if (!found) break;
      if (!passes(found->record)) {
        cache.disown(found->record);
        continue;
      }
      if (auto reply = reply_of(cache, found->record)) return std::move(*reply);
    }
    return http::Reply::refused(kNothingKept);
  }
  if (head.method != "PUT" && head.method != "POST") return http::Reply::refused(kBadMethod);
  auto stored = store_body(cache, body, kOctets);
  if (!stored) return std::move(stored.error());
  if (stored->hash != hash) return http::Reply::refused(kWrongBytes);
  return kept_or_refused(cache, key, std::move(stored->part), json(identifier("identifier", hash)));
}

http::Reply Unreal::post_blob(Cache& cache, http::Body& body, std::string_view ns) {
  auto stored = store_body(cache, body, kOctets);
  if (!stored) return std::move(stored.error());
  const IoHash hash = stored->hash;
  return kept_or_refused(cache, blob_key(ns, hash, false), std::move(stored->part),
                         json(identifier("identifier", hash)));
}

http::Reply Unreal::exists(Cache& cache, const http::Head& head, std::string_view ns) {
  std::vector<IoHash> ids;
  for (const auto& [name, value] : head.query) {
    if (name != "id") continue;
    auto hash = parse_io_hash(value);
    if (!hash || ids.size() == kMostExists) return http::Reply::refused(kExistsAsk);
    ids.push_back(*hash);
  }
  Json needs = Json::array();
  for (const IoHash& id : ids) {
    auto record = cache.known(blob_key(ns, id, false));
    const Part* part = record ? record->part_of_kind(0) : nullptr;
    if (!part || io_hash_of(part->hash) != id) needs.if_array()->push_back(Json(io_hash_text(id)));
  }
  Json answer = Json::object();
  answer.set("needs", std::move(needs));
  return json(answer);
}

http::Reply Unreal::structured(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                               std::string_view bucket, std::string_view key_text) {
  auto key = parse_io_hash(key_text);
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
  if (head.method == "PUT") {
    auto stored = store_body(cache, body, content_type(head));
    if (!stored) return std::move(stored.error());
    http::Reply created = http::Reply::with(201, "", "");
    created.headers.emplace_back("X-Jupiter-IoHash", io_hash_text(stored->hash));
    return kept_or_refused(cache, record_key, std::move(stored->part), std::move(created));
  }
  return keyed(cache, head, body, record_key);
}

http::Reply Unreal::answer(Cache& cache, const http::Head& head, http::Body& body) {
  const std::vector<std::string>& p = head.path;
  const std::string& method = head.method;
  const bool read = method == "GET" || method == "HEAD";
  const bool health = (p.size() == 1 && (p[0] == "healthz" || p[0] == "health")) ||
                      (p.size() == 2 && p[0] == "health" && (p[1] == "live" || p[1] == "ready"));
  if (health) return read ? http::Reply::with(200, "text/plain", "Healthy") : http::Reply::refused(kNoRoute);
  if (!p.empty() && p[0] == "z$") {
    if (p.size() == 3) return structured(cache, head, body, "ue4.ddc", p[1], p[2]);
    if (p.size() == 4) return structured(cache, head, body, p[1], p[2], p[3]);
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
    return keyed(cache, head, body, key_of(kPlainContext, {"default", p[3], p[4]}));
  }
  if (p.size() == 5 && p[2] == "blobs" && p[4] == "exists" && (method == "GET" || method == "POST")) {
    return exists(cache, head, p[3]);
  }
  if (p.size() == 5 && p[2] == "blobs") {
    auto hash = parse_io_hash(p[4]);
    if (!hash) return http::Reply::refused(kNoIoHash);
    return blob(cache, head, body, p[3], *hash);
  }
  if (p.size() == 7 && p[2] == "c" && p[3] == "ddc") {
    std::string key = p[6];
    if (key.ends_with(".raw")) key.resize(key.size() - 4);
    return keyed(cache, head, body, key_of(kLegacyContext, {p[4], lower_ascii(p[5]), key}));
  }
  return http::Reply::refused(kNoRoute);
}

}  // namespace tarnel::ddc::zen
