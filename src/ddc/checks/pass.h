#pragma once
// Pass: one passed run of one check, kept so that the same check on exactly
// the same inputs, command, tool version, kind of computer and version of
// this system need not run again.
//
// Byte form `TCHK`, little-endian:
//   "TCHK" | u8 version 1 | u8 who (0 person, 1 agent, 2 build machine) | u16 0
//   | root (32) | u64 time | six texts, each u16 length + UTF-8 bytes:
//   version, platform, command, tool version, person, agent (empty when none)
//   | 32 bytes of BLAKE3 derive-key over everything before it.
// A record that fails any test is no pass; nobody is told why.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cas/hash32.h"

namespace tarnel::ddc::checks {

inline constexpr std::size_t kMostPassLen = 16384;
inline constexpr std::size_t kMostCommand = 8192;
inline constexpr std::size_t kMostToolVersion = 512;
inline constexpr std::size_t kMostName = 128;

struct Pass {
  std::string version;
  std::string platform;
  std::string command;
  std::string tool_version;
  std::string person;
  std::optional<std::string> agent;
  cas::Hash32 root;
  std::uint64_t time = 0;
  bool machine = false;  // never with an agent

  // 0 person, 1 agent, 2 build machine.
  std::uint8_t who() const;
  cas::Hash32 key() const;
  // The key of the same pass as if a person had run it.
  cas::Hash32 person_key() const;
  std::vector<std::uint8_t> encode() const;
  static std::optional<Pass> decode(const cas::Hash32& key, std::span<const std::uint8_t> bytes);

  friend bool operator==(const Pass&, const Pass&) = default;
};

// The operating system and processor this build runs on, as "linux-x86_64".
std::string this_platform();

}  // namespace tarnel::ddc::checks
