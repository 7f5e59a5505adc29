#pragma once
// Unreal: the Unreal editor's derived-data routes, each turned into records
// of the cache: a blob, a compressed blob, a reference or a keyed value is
// one record of one part whose name is its content type, found by a key
// derived from the route's parts. Content is named by its IoHash, the first
// 20 bytes of its BLAKE3 hash.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ddc/cache.h"
#include "ddc/compact.h"
#include "ddc/http/body.h"
#include "ddc/http/head.h"
#include "ddc/http/reply.h"

namespace tarnel::ddc::zen {

using IoHash = compact::IoHash;

std::string io_hash_text(const IoHash& hash);
IoHash io_hash_of(const cas::Hash32& hash);

inline constexpr std::string_view kBlobContext = "tarnel.ossel.ddc.unreal.blob.v1";
inline constexpr std::string_view kCompressedContext = "tarnel.ossel.ddc.unreal.compressed.v1";
inline constexpr std::string_view kRefContext = "tarnel.ossel.ddc.unreal.ref.v1";
inline constexpr std::string_view kLegacyContext = "tarnel.ossel.ddc.unreal.legacy.v1";
inline constexpr std::string_view kStructuredContext = "tarnel.ossel.ddc.unreal.zen.v1";
inline constexpr std::string_view kPlainContext = "tarnel.ossel.ddc.plan.v1";

// What waiting references may hold in memory, and for how long.
inline constexpr std::size_t kMostOpen = 1024;
inline constexpr std::uint64_t kMostOpenBytes = 67108864;
inline constexpr std::chrono::seconds kOpenFor{600};
inline constexpr std::size_t kMostChecked = 65535;
inline constexpr std::uint64_t kMostObject = 8388608;

// The state of the routes for one server run, shared by every connection.
class Unreal {
 public:
  http::Reply answer(Cache& cache, const http::Head& head, http::Body& body);

  // How many references wait for their blobs.
  std::size_t open_count();

 private:
  using Clock = std::chrono::steady_clock;
  struct Open {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    Clock::time_point opened;
  };
  using OpenKey = std::pair<cas::Hash32, IoHash>;

  http::Reply blob(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns, const IoHash& hash,
                   bool compressed);
  http::Reply post_blob(Cache& cache, http::Body& body, std::string_view ns);
  http::Reply send_blob(Cache& cache, std::string_view ns, const IoHash& hash, bool compressed);
  bool check_compressed_blob(Cache& cache, const IoHash& hash, bool compressed, const Record& record);
  http::Reply exists(Cache& cache, const http::Head& head, std::string_view ns);
  std::vector<IoHash> lacking(Cache& cache, std::string_view ns, std::vector<IoHash> hashes);
  http::Reply refs(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                   std::string_view bucket, std::string_view key);
  http::Reply finalize(Cache& cache, const http::Head& head, std::string_view ns, const cas::Hash32& key,
                       const IoHash& hash);
  http::Reply keep_object(Cache& cache, const http::Head& head, std::string_view ns, const cas::Hash32& key,
                          const IoHash& hash, std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  std::optional<http::Reply> inline_reply(Cache& cache, std::string_view ns, std::span<const std::uint8_t> object);
  http::Reply structured(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                         std::string_view bucket, std::string_view key);
  std::optional<http::Refused> hold_open(const OpenKey& key, std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  void remember_checked(const IoHash& hash, const cas::Hash32& content);

  std::mutex open_mutex_;
  std::map<OpenKey, Open> open_;
  std::mutex checked_mutex_;
  std::set<std::pair<IoHash, cas::Hash32>> checked_;
};

// The keyed-value routes shared by the plain, legacy and structured values.
http::Reply keyed(Cache& cache, const http::Head& head, http::Body& body, const cas::Hash32& key);
http::Reply send_record(Cache& cache, const cas::Hash32& key);
http::Reply head_record(Cache& cache, const cas::Hash32& key);
std::string content_type(const http::Head& head);
// The "needs" answer, as compact binary when the asker takes it.
http::Reply needs(const http::Head& head, std::span<const IoHash> hashes);
// The reference key, when the key text is an IoHash.
std::optional<cas::Hash32> ref_key(std::string_view ns, std::string_view bucket, std::string_view key);

}  // namespace tarnel::ddc::zen
