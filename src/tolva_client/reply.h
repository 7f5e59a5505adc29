#pragma once
// Reply: one answer of the coordination server, and the readers that every
// request shares: the answer head, the refusal, the JSON body.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "platform/bytes.h"
#include "tolva_client/error.h"

namespace tarnel::tolva_client {

using Bytes = platform::Bytes;

// Largest answer body kept, on both carriers.
inline constexpr std::uint64_t kMaxBody = 83886080;

struct Reply {
  std::uint16_t status = 0;  // 100 to 999
  // In the order sent; names keep their case.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  // Set only when the caller asked to keep a body that broke off: why it did.
  std::optional<std::string> cut_short;

  // The first header whose name equals `name` ignoring ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// One answer head (status line and header lines) as a Reply without body.
TolvaResult<Reply> parse_head(std::span<const std::uint8_t> head);
TolvaResult<Reply> parse_head(std::string_view head);

// 2xx gives the reply back; anything else is the refusal it carries.
TolvaResult<Reply> check_status(Reply reply);

// The refusal a non-2xx answer carries: its "error" code, its "message"
// without trailing full stops, and its body as JSON.
TolvaError refusal_of(const Reply& reply);

// The body as JSON; null when it is not UTF-8 JSON. Never an error: callers
// that need an object test for one.
Json body_json(const Reply& reply);

std::string_view as_text(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> as_bytes(std::string_view text);

}  // namespace tarnel::tolva_client
