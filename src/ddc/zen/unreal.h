#pragma once
// Unreal: the Unreal editor's derived-data routes, each turned into records
// of the cache: a blob or a keyed value is one record of one part whose
// name is its content type, found by a key derived from the route's parts.
// Content is named by its IoHash, the first 20 bytes of its BLAKE3 hash.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ddc/cache.h"
#include "ddc/http/body.h"
#include "ddc/http/head.h"
#include "ddc/http/reply.h"

namespace tarnel::ddc::zen {

using IoHash = std::array<std::uint8_t, 20>;

// Exactly 40 hexadecimal digits of either case.
std::optional<IoHash> parse_io_hash(std::string_view text);
std::string io_hash_text(const IoHash& hash);
IoHash io_hash_of(const cas::Hash32& hash);

inline constexpr std::string_view kBlobContext = "tarnel.ossel.ddc.unreal.blob.v1";
inline constexpr std::string_view kCompressedContext = "tarnel.ossel.ddc.unreal.compressed.v1";
inline constexpr std::string_view kLegacyContext = "tarnel.ossel.ddc.unreal.legacy.v1";
inline constexpr std::string_view kStructuredContext = "tarnel.ossel.ddc.unreal.zen.v1";
inline constexpr std::string_view kPlainContext = "tarnel.ossel.ddc.plan.v1";

// The state of the routes for one server run, shared by every connection.
class Unreal {
 public:
  http::Reply answer(Cache& cache, const http::Head& head, http::Body& body);

 private:
  http::Reply blob(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns, const IoHash& hash);
  http::Reply post_blob(Cache& cache, http::Body& body, std::string_view ns);
  http::Reply exists(Cache& cache, const http::Head& head, std::string_view ns);
  http::Reply structured(Cache& cache, const http::Head& head, http::Body& body, std::string_view ns,
                         std::string_view bucket, std::string_view key);
};

// The keyed-value routes shared by the plain, legacy and structured values.
http::Reply keyed(Cache& cache, const http::Head& head, http::Body& body, const cas::Hash32& key);
http::Reply send_record(Cache& cache, const cas::Hash32& key);
http::Reply head_record(Cache& cache, const cas::Hash32& key);
std::string content_type(const http::Head& head);

}  // namespace tarnel::ddc::zen
