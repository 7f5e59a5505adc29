#pragma once
// The errors of the content-addressed store: BaoError, every way a verified
// slice or outboard can be refused, and PackError, every way a Packframe or
// one of its chunks can be refused.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "cas/hash32.h"
#include "dewrap/error.h"

namespace tarnel::cas::bao {

enum class BaoError : std::uint8_t {
  ProofEndedEarly,
  HeaderLengthMismatch,
  RangeOutsideBlob,
  TrailingBytes,
  RootMismatch,
  OutboardSizeMismatch,
};

std::string_view message(BaoError error);
std::ostream& operator<<(std::ostream& out, BaoError error);

template <typename T>
using BaoResult = std::expected<T, BaoError>;

}  // namespace tarnel::cas::bao

namespace tarnel::cas::packframe {

// The variant order is part of the system's behaviour (callers and tests
// refer to the index), so never reorder it.
enum class PackErrorKind : std::uint8_t {
  EndsEarly = 0,
  TooLong = 1,            // length
  NotAPackframe = 2,
  UnknownVersion = 3,     // version
  UnknownFlags = 4,       // flags
  WrongCounts = 5,
  DirectoryMisplaced = 6,
  BadEntry = 7,           // entry index
  RawTotalMismatch = 8,
  NotTheOneAskedFor = 9,
  Damaged = 10,
  NoSuchChunk = 11,       // chunk id
  ChunkDamaged = 12,      // chunk id
  BadChunkLength = 13,    // length
  UnknownTransform = 14,  // transform
  Unpack = 15,            // DewrapError
  Bao = 16,               // BaoError
  WrongRanges = 17,
};

struct PackError {
  PackErrorKind kind = PackErrorKind::EndsEarly;
  std::uint64_t value = 0;  // the length, version, flags, index or transform named
  Hash32 id;                // NoSuchChunk, ChunkDamaged
  dewrap::DewrapError dewrap;
  bao::BaoError bao = bao::BaoError::ProofEndedEarly;

  static PackError of(PackErrorKind kind, std::uint64_t value = 0) {
    PackError e;
    e.kind = kind;
    e.value = value;
    return e;
  }
  static PackError about_chunk(PackErrorKind kind, const Hash32& id) {
    PackError e = of(kind);
    e.id = id;
    return e;
  }
  static PackError unpack(const dewrap::DewrapError& cause) {
    PackError e = of(PackErrorKind::Unpack);
    e.dewrap = cause;
    return e;
  }

  static PackError from_bao(bao::BaoError cause) {
    PackError e = of(PackErrorKind::Bao);
    e.bao = cause;
    return e;
  }

  std::string to_string() const;
  friend bool operator==(const PackError&, const PackError&) = default;
};

std::ostream& operator<<(std::ostream& out, const PackError& error);

template <typename T>
using PackResult = std::expected<T, PackError>;

}  // namespace tarnel::cas::packframe
