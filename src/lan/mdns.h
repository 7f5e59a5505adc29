#pragma once
// The DNS messages of peer discovery by multicast DNS (standard DNS layout,
// integers big-endian): the one question a discoverer sends, the one answer
// a beacon sends, and a reader that takes what either side needs out of any
// packet heard on the group and refuses one that breaks the layout.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/bytes.h"
#include "platform/socket_address.h"
#include "workspace/error.h"

namespace tarnel::lan::mdns {

using workspace::WorkspaceResult;

inline constexpr platform::Ipv4 kGroup = {224, 0, 0, 251};
inline constexpr std::uint16_t kPort = 5353;
inline constexpr std::string_view kService = "_tarnel-cas._tcp.local";
inline constexpr std::string_view kInstanceText = "tarnel=v2";
inline constexpr std::uint32_t kTimeToLive = 120;
inline constexpr std::size_t kMaxPacketLen = 9000;
inline constexpr std::size_t kMaxEntries = 256;

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kClassInFlush = 0x8001;

struct Question {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
};

struct Ptr {
  std::string target;
};
struct Srv {
  std::uint16_t port = 0;
  std::string target;
};
struct A {
  platform::Ipv4 address{};
};
struct Other {
  std::uint16_t type = 0;
};

struct Record {
  std::string owner;
  std::variant<Ptr, Srv, A, Other> data;
};

struct Packet {
  std::uint16_t id = 0;
  std::vector<Question> questions;
  // Answers, authority and additional records, in packet order.
  std::vector<Record> resource_records;
  bool response = false;
};

// An instance heard: its name (without the service) and where it serves.
struct Heard {
  std::string instance;
  platform::SocketAddress address;
  friend bool operator==(const Heard&, const Heard&) = default;
};

platform::Bytes query();
platform::Bytes answer(std::string_view instance, std::uint16_t port,
                       const std::optional<platform::Ipv4>& address);

// The answer as sent straight back to a one-shot asker, which matches a
// reply to its question by ID and question (RFC 6762 section 6.7): the
// prepared `answer` with the question's ID and the service question.
platform::Bytes one_shot_answer(std::span<const std::uint8_t> answer, std::uint16_t id);

WorkspaceResult<Packet> parse(std::span<const std::uint8_t> packet);
// A name at `position`, read within `limit`; gives the name and where
// reading goes on after it.
WorkspaceResult<std::pair<std::string, std::size_t>> name(std::span<const std::uint8_t> packet,
                                                          std::size_t position, std::size_t limit);

// A question (not a response) for the service by PTR or ANY; the name is
// compared byte for byte.
bool asks_for_service(const Packet& packet);
// The instances a response announces, each at the sender's address with the
// port of its SRV record.
std::vector<Heard> peers_in(const Packet& packet, const platform::Ipv4& sender);

// "tarnel-" and 12 lower-case hexadecimal digits.
std::string instance_name(std::uint64_t low_48_bits);

}  // namespace tarnel::lan::mdns
