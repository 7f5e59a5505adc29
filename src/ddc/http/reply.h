#pragma once
// Reply: an answer to send, with its body in memory or as chunks of the
// cache written out as the reply goes; and the writing of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/types.h"
#include "ddc/cache.h"
#include "ddc/http/head.h"
#include "ddc/http/wire.h"

namespace tarnel::ddc::http {

inline constexpr std::string_view kJson = "application/json; charset=utf-8";
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

struct Reply {
  std::uint16_t status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> bytes;
  // The chunk form: chunks of the cache, and the length the reply states
  // (with no chunks, the length of a HEAD answer that sends nothing).
  bool chunk_form = false;
  std::vector<cas::ChunkRef> chunks;
  std::uint64_t stated_length = 0;
  // The file form: the body, as it lies in pack files (the length stated
  // is their sum).
  std::vector<SendPlace> places;

  static Reply with(std::uint16_t status, std::string_view content_type, std::string_view text);
  static Reply with(std::uint16_t status, std::string_view content_type, std::vector<std::uint8_t> bytes);
  static Reply refused(const Refused& refusal);
  std::uint64_t length() const { return chunk_form || !places.empty() ? stated_length : bytes.size(); }
};

Refused refused_from(const Refusal& refusal);

std::string_view reason_phrase(std::uint16_t status);

IoResult<void> write_reply(Wire& wire, Cache& cache, const Reply& reply, bool head_only, bool keep_alive);

}  // namespace tarnel::ddc::http
