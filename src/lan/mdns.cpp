/*
 * Builds DNS messages by appending big-endian fields to a growing buffer, and reads them by
 * walking offsets through the packet. On the sending side `answer` prepares an announcement and
 * `one_shot_answer` rewraps it for a single asker. On the reading side `parse` comes first, and
 * `asks_for_service` and `peers_in` then judge the Packet it gives. Names are written in full but
 * may arrive compressed, so `name` needs the whole packet even for a name inside one record. A
 * broken layout refuses the whole packet, with no partial result. There is no shared state.
 */
#include "lan/mdns.h"

#include <cstdio>

#include "platform/byte_order.h"
#include "platform/try.h"

namespace tarnel::lan::mdns {
namespace {

using platform::Bytes;
using workspace::WorkspaceError;

constexpr std::size_t kHeaderLen = 12;
// The largest length that leaves the top two bits of a length byte clear; `name` takes both bits
// set as a pointer.
constexpr std::size_t kMaxLabelLen = 63;
constexpr std::size_t kMaxNameLen = 254;
// Pointing backwards alone does not end a name: a label at 12 followed at 14 by a pointer to 12
// would go round again. This cap bounds the jumps.
constexpr int kMaxPointers = 16;

constexpr const char* kTooLong = "a DNS packet is longer than any can be";
constexpr const char* kCutShort = "a DNS packet is cut short";
constexpr const char* kTooMany = "a DNS packet holds more than this Tarnel reads";
constexpr const char* kBadPointer = "a DNS name points where it may not";
constexpr const char* kLongLabel = "a DNS name has a part longer than any can be";
constexpr const char* kLongName = "a DNS name is longer than any can be";
constexpr const char* kBadAddress = "a DNS address is not four bytes";

std::unexpected<WorkspaceError> refused(const char* phrase) {
  return std::unexpected(WorkspaceError::damaged(phrase));
}

// Reads two bytes unchecked, so callers make sure of the room first. The bytes 0x14 0xE9 give
// 5353.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

// Writes each dotted part as a length byte and its bytes, with a zero byte at the end. The service
// name takes 24 bytes: 12 + 5 + 6 + 1.
void put_name(Bytes& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // An empty part would write a zero length, which ends the name early; "a..b" is therefore
    // written like "a.b".
    if (part.empty()) continue;
    part = part.substr(0, kMaxLabelLen);
    out.push_back(static_cast<std::uint8_t>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
  }
  out.push_back(0);
}

void put_header(Bytes& out, std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                std::uint16_t additional) {
  put16(out, 0);
  put16(out, flags);
  put16(out, questions);
  put16(out, answers);
  put16(out, 0);
  put16(out, additional);
}

// A record whose data the caller writes into the room `put_data` is given.
template <typename PutData>
void put_record(Bytes& out, std::string_view owner, std::uint16_t type, std::uint16_t klass,
                PutData put_data) {
  put_name(out, owner);
  put16(out, type);
  put16(out, klass);
  put32(out, kTimeToLive);
  // The length stands before the data but is known only afterwards, so the data is gathered in a
  // buffer of its own.
  Bytes data;
  put_data(data);
  put16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// `start` and `end` are offsets into the whole packet, already checked by `parse`. The record
// begins as Other with its type, so types without a case, TXT among them, need no more work.
WorkspaceResult<Record> read_record_data(std::span<const std::uint8_t> packet, std::string owner,
                                         std::uint16_t type, std::size_t start, std::size_t end) {
  Record record{std::move(owner), Other{type}};
  switch (type) {
    case kTypeSrv: {
      if (end - start < 6) return refused(kCutShort);
      // Priority and weight fill the first four bytes and are passed over; the port is at 4 and
      // the target name begins at 6.
      std::uint16_t port = be16(packet.data() + start + 4);
      auto target = TARNEL_TRY(name(packet, start + 6, end));
      record.data = Srv{port, std::move(target.first)};
      break;
    }
    case kTypePtr: {
      auto target = TARNEL_TRY(name(packet, start, end));
      record.data = Ptr{std::move(target.first)};
      break;
    }
    case kTypeA: {
      if (end - start != 4) return refused(kBadAddress);
      A a;
      std::copy_n(packet.data() + start, 4, a.address.begin());
      record.data = a;
      break;
    }
    default:
      break;
  }
  return record;
}

}  // namespace

Bytes query() {
  Bytes out;
  put_header(out, 0, 1, 0, 0);
  put_name(out, kService);
  put16(out, kTypePtr);
  put16(out, kClassIn);
  return out;
}

Bytes answer(std::string_view instance, std::uint16_t port, const std::optional<platform::Ipv4>& address) {
  std::string full = std::string(instance) + "." + std::string(kService);
  std::string host = std::string(instance) + ".local";
  Bytes out;
  // 0x8400 is the response bit, which `parse` tests, and the authoritative bit. The counts must
  // match the records put below: PTR as the answer, then SRV, TXT and, with an address, A.
  put_header(out, 0x8400, 0, 1, address ? 3 : 2);
  // Many instances share this PTR owner, so it goes without the cache-flush bit, which would tell
  // listeners to drop the others' records. The records below belong to one instance and carry it.
  put_record(out, kService, kTypePtr, kClassIn, [&](Bytes& d) { put_name(d, full); });
  put_record(out, full, kTypeSrv, kClassInFlush, [&](Bytes& d) {
    put16(d, 0);
    put16(d, 0);
    put16(d, port);
    put_name(d, host);
  });
  put_record(out, full, kTypeTxt, kClassInFlush, [&](Bytes& d) {
    // A TXT string is preceded by its length in one byte, here 9.
    d.push_back(static_cast<std::uint8_t>(kInstanceText.size()));
    d.insert(d.end(), kInstanceText.begin(), kInstanceText.end());
  });
  if (address) {
    put_record(out, host, kTypeA, kClassInFlush, [&](Bytes& d) { d.insert(d.end(), address->begin(), address->end()); });
  }
  return out;
}

// `answer` must hold at least the 12 header bytes. Its flags and record counts are kept, while the
// ID and question count are replaced. The question pushes the records 28 bytes on, which is
// harmless only because `answer` writes no compression pointers, whose offsets would then be
// wrong.
Bytes one_shot_answer(std::span<const std::uint8_t> answer, std::uint16_t id) {
  Bytes out;
  put16(out, id);
  out.insert(out.end(), answer.begin() + 2, answer.begin() + 4);
  put16(out, 1);
  out.insert(out.end(), answer.begin() + 6, answer.begin() + kHeaderLen);
  put_name(out, kService);
  put16(out, kTypePtr);
  put16(out, kClassIn);
  out.insert(out.end(), answer.begin() + kHeaderLen, answer.end());
  return out;
}

WorkspaceResult<std::pair<std::string, std::size_t>> name(std::span<const std::uint8_t> packet,
                                                          std::size_t position, std::size_t limit) {
  std::string text;
  std::optional<std::size_t> after_first_pointer;
  int pointers = 0;
  std::size_t at = position;
  for (;;) {
    if (at >= limit) return refused(kCutShort);
    std::uint8_t length = packet[at];
    if (length == 0) {
      return std::pair{std::move(text), after_first_pointer.value_or(at + 1)};
    }
    if ((length & 0xC0) == 0xC0) {
      if (at + 1 >= limit) return refused(kCutShort);
      // The low 14 bits are an offset from the packet's start: C0 0C points to 12, just after the
      // header.
      std::size_t target = ((length & 0x3Fu) << 8) | packet[at + 1];
      if (target >= at || ++pointers > kMaxPointers) return refused(kBadPointer);
      // Only the first pointer settles where the caller reads on, since later bytes lie elsewhere.
      // A name at 40 with a three-byte label and then a pointer at 44 gives 46.
      if (!after_first_pointer) after_first_pointer = at + 2;
      at = target;
      continue;
    }
    // Lengths 64 to 191, with just one of the top bits set, end up here too.
    if (length > kMaxLabelLen) return refused(kLongLabel);
    if (at + 1 + length > limit) return refused(kCutShort);
    if (text.size() + length > kMaxNameLen) return refused(kLongName);
    if (!text.empty()) text.push_back('.');
    // Each byte becomes the character of that code, written in UTF-8.
    for (std::size_t i = 0; i < length; ++i) {
      std::uint8_t b = packet[at + 1 + i];
      if (b < 0x80) {
        text.push_back(static_cast<char>(b));
      } else {
        // Two bytes are enough for codes up to 0xFF: 0xE9 becomes C3 A9.
        text.push_back(static_cast<char>(0xC0 | (b >> 6)));
        text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
    at += 1 + length;
    if (at >= limit) return refused(kCutShort);
  }
}

WorkspaceResult<Packet> parse(std::span<const std::uint8_t> packet) {
  if (packet.size() > kMaxPacketLen) return refused(kTooLong);
  if (packet.size() < kHeaderLen) return refused(kCutShort);
  const std::uint8_t* h = packet.data();
  std::size_t questions = be16(h + 4);
  std::size_t records = std::size_t{be16(h + 6)} + be16(h + 8) + be16(h + 10);
  // Checked before the loops, so the counts a sender claims cannot make them run long.
  if (questions + records > kMaxEntries) return refused(kTooMany);
  Packet out;
  out.id = be16(h);
  out.response = (be16(h + 2) & 0x8000) != 0;
  std::size_t at = kHeaderLen;
  for (std::size_t i = 0; i < questions; ++i) {
    auto [text, next] = TARNEL_TRY(name(packet, at, packet.size()));
    if (next + 4 > packet.size()) return refused(kCutShort);
    out.questions.push_back(Question{std::move(text), be16(h + next), be16(h + next + 2)});
    at = next + 4;
  }
  for (std::size_t i = 0; i < records; ++i) {
    auto [owner, next] = TARNEL_TRY(name(packet, at, packet.size()));
    // Ten fixed bytes follow the owner: type, class, time to live (4) and data length, which is
    // why the length is read at 8.
    if (next + 10 > packet.size()) return refused(kCutShort);
    std::uint16_t type = be16(h + next);
    std::size_t data_len = be16(h + next + 8);
    std::size_t start = next + 10;
    if (start + data_len > packet.size()) return refused(kCutShort);
    out.resource_records.push_back(
        TARNEL_TRY(read_record_data(packet, std::move(owner), type, start, start + data_len)));
    // Goes on by the stated length, not by where a name inside the data ended, so unknown types
    // are stepped over as well.
    at = start + data_len;
  }
  return out;
}

bool asks_for_service(const Packet& packet) {
  if (packet.response) return false;
  for (const Question& q : packet.questions) {
    // The class is not compared, so a question whose class carries the unicast-reply bit still
    // counts.
    if (q.name == kService && (q.type == kTypePtr || q.type == kTypeAny)) return true;
  }
  return false;
}

std::vector<Heard> peers_in(const Packet& packet, const platform::Ipv4& sender) {
  std::vector<Heard> heard;
  if (!packet.response) return heard;
  // The leading dot makes the match begin at a label boundary.
  std::string ending = "." + std::string(kService);
  for (const Record& record : packet.resource_records) {
    const auto* srv = std::get_if<Srv>(&record.data);
    if (srv == nullptr || srv->port == 0) continue;
    // An owner must be longer than the ending, or the instance name would be empty. A records are
    // not consulted; the sender's address stands in for them.
    if (record.owner.size() <= ending.size() || !record.owner.ends_with(ending)) continue;
    heard.push_back(Heard{record.owner.substr(0, record.owner.size() - ending.size()),
                          platform::SocketAddress::v4(sender, srv->port)});
  }
  return heard;
}

std::string instance_name(std::uint64_t low_48_bits) {
  // Twelve digits and the terminating zero. The mask keeps the number to twelve digits, as
  // snprintf would otherwise cut off the lowest ones; 255 gives "tarnel-0000000000ff".
  char digits[13] = {};
  std::snprintf(digits, sizeof digits, "%012llx",
                static_cast<unsigned long long>(low_48_bits & 0xFFFFFFFFFFFFull));
  return "tarnel-" + std::string(digits);
}

}  // namespace tarnel::lan::mdns
