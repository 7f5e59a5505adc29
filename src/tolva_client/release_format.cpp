/*
 * Two readers walk an answer with a cursor that moves past each header and its bytes, checking the
 * room left before they read. Both hold the answer to the count and the order of what was asked,
 * so a result is never filed under another id. read_cached writes into the caller's map as it
 * goes, so records read before an error stay there. read_objects builds its own batch and can
 * accept an answer that ends early.
 */
#include "tolva_client/release_format.h"

#include <cstring>

#include "platform/byte_order.h"

namespace tarnel::tolva_client {
namespace {

using platform::le::load32;

bool same_id_at(const std::uint8_t* bytes, const cas::Hash32& id) {
  return std::memcmp(bytes, id.data(), 32) == 0;
}

By by_of(std::uint8_t byte) { return byte == 1 ? By::One : byte == 2 ? By::Two : By::Other; }

std::unexpected<TolvaError> nonsense(const char* phrase) {
  return std::unexpected(TolvaError::nonsense(phrase));
}

}  // namespace

TolvaResult<void> read_cached(std::span<const std::uint8_t> body, std::span<const cas::Hash32> keys,
                              std::map<cas::Hash32, std::pair<Bytes, By>>& into) {
  if (body.size() < 4) return nonsense("what is kept ends early");
  if (load32(body.data()) != keys.size()) return nonsense("it does not say what is kept");
  std::size_t at = 4;
  for (const cas::Hash32& key : keys) {
    // The cursor never passes the end of the body, so this subtraction cannot wrap around.
    if (body.size() - at < kCachedHeaderLen) return nonsense("what is kept ends early");
    const std::uint8_t* header = body.data() + at;
    std::uint32_t length = load32(header + 36);
    if (length > kMaxCached || !same_id_at(header, key)) return nonsense("it does not say what is kept");
    at += kCachedHeaderLen;
    if (body.size() - at < length) return nonsense("what is kept ends early");
    if (header[32] == 0) {
      into[key] = {Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                         body.begin() + static_cast<std::ptrdiff_t>(at + length)),
                   by_of(header[33])};
    }
    // The length counts even when the header says nothing is kept, so those bytes are stepped over
    // to reach the next header.
    at += length;
  }
  return {};
}

TolvaResult<ObjectBatch> read_objects(std::span<const std::uint8_t> body,
                                      std::span<const cas::Hash32> ids, bool broke) {
  ObjectBatch batch;
  const char* wrong = "a batch does not have the parts that were asked for";
  // A body too short to hold the count is accepted only after a broken transfer; the loop then
  // finds no room for the first header and lists every id as not sent.
  if (body.size() >= 4) {
    if (load32(body.data()) != ids.size()) return nonsense(wrong);
  } else if (!broke) {
    return nonsense(wrong);
  }
  std::size_t at = std::min<std::size_t>(4, body.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const cas::Hash32& id = ids[i];
    if (body.size() - at < kObjectHeaderLen) {
      if (!broke) return nonsense("a batch of parts ends early");
      // The missing ids are the current one and all after it: with five ids and a body that ends
      // inside the third header, the first two keep their outcome and the last three are not sent.
      batch.not_sent.insert(batch.not_sent.end(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids.end());
      break;
    }
    const std::uint8_t* header = body.data() + at;
    if (!same_id_at(header, id)) return nonsense(wrong);
    std::uint8_t state = header[32];
    std::uint32_t raw = load32(header + 36);
    std::uint32_t stored = load32(header + 40);
    at += kObjectHeaderLen;
    if (state == 2) {
      batch.not_sent.push_back(id);
    } else if (state == 1) {
      batch.absent.push_back(id);
    } else if (state == 0) {
      if (raw > kMaxObjectRaw) return nonsense("a part of a release is not one");
      if (body.size() - at < stored) {
        if (!broke) return nonsense("a batch of parts ends early");
        // A part with only some of its bytes is dropped whole, and its id is listed with those
        // after it, although its header did arrive.
        batch.not_sent.insert(batch.not_sent.end(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids.end());
        break;
      }
      Object part;
      part.entry = {id, 0, stored, raw, header[33]};
      part.stored.assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                         body.begin() + static_cast<std::ptrdiff_t>(at + stored));
      batch.parts.push_back(std::move(part));
      at += stored;
    } else {
      return nonsense("a part of a release is not one");
    }
  }
  return batch;
}

}  // namespace tarnel::tolva_client
