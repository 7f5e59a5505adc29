#pragma once
// The one error of the codecs and of container unwrapping and rebuilding.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnel::dewrap {

// The variant order is part of the system's behaviour (callers and tests
// refer to the index), so never reorder it.
enum class DewrapErrorKind : std::uint8_t {
  TruncatedInput = 0,
  InvalidMagic = 1,
  OutputTooLarge = 2,
  CorruptStream = 3,
  ChecksumMismatch = 4,
  InvalidDictionary = 5,
  InvalidRecipe = 6,
};

struct DewrapError {
  DewrapErrorKind kind = DewrapErrorKind::CorruptStream;
  std::uint64_t requested = 0;  // OutputTooLarge
  std::size_t limit = 0;        // OutputTooLarge
  std::uint32_t expected = 0;   // ChecksumMismatch
  std::uint32_t actual = 0;     // ChecksumMismatch
  // CorruptStream and InvalidRecipe: a fixed text of the program, never
  // built from input, so a string literal with static storage.
  std::string_view text;

  static DewrapError truncated_input() { return of(DewrapErrorKind::TruncatedInput); }
  static DewrapError invalid_magic() { return of(DewrapErrorKind::InvalidMagic); }
  static DewrapError output_too_large(std::uint64_t requested, std::size_t limit) {
    DewrapError e = of(DewrapErrorKind::OutputTooLarge);
    e.requested = requested;
    e.limit = limit;
    return e;
  }
  static DewrapError corrupt_stream(std::string_view fixed_text) {
    DewrapError e = of(DewrapErrorKind::CorruptStream);
    e.text = fixed_text;
    return e;
  }
  static DewrapError checksum_mismatch(std::uint32_t expected, std::uint32_t actual) {
    DewrapError e = of(DewrapErrorKind::ChecksumMismatch);
    e.expected = expected;
    e.actual = actual;
    return e;
  }
  static DewrapError invalid_dictionary() { return of(DewrapErrorKind::InvalidDictionary); }
  static DewrapError invalid_recipe(std::string_view fixed_text) {
    DewrapError e = of(DewrapErrorKind::InvalidRecipe);
    e.text = fixed_text;
    return e;
  }
  static DewrapError of(DewrapErrorKind kind) {
    DewrapError e;
    e.kind = kind;
    return e;
  }

  std::string to_string() const;
  friend bool operator==(const DewrapError&, const DewrapError&) = default;
};

std::ostream& operator<<(std::ostream& out, const DewrapError& error);

template <typename T>
using DewrapResult = std::expected<T, DewrapError>;

}  // namespace tarnel::dewrap
