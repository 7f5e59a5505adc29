/*
 * Turns a DewrapError into a line of text, with the kind deciding which other fields are printed.
 * The stream operator and the conversion to TarnelError both go through to_string, so their
 * wording can't differ.
 */
#include "dewrap/error.h"
#include "error/error.h"

#include <cstdio>

namespace tarnel::dewrap {
namespace {

std::string hex32(std::uint32_t value) {
  // Exactly room for "0x", eight digits and the terminating zero: 26 gives 0x0000001a.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

std::string DewrapError::to_string() const {
  switch (kind) {
    case DewrapErrorKind::TruncatedInput:
      return "compressed stream ended early";
    case DewrapErrorKind::InvalidMagic:
      return "unrecognized compression or container header";
    case DewrapErrorKind::OutputTooLarge:
      return "decompressed size (" + std::to_string(requested) + " bytes) exceeds safety limit (" +
             std::to_string(limit) + " bytes)";
    case DewrapErrorKind::CorruptStream:
      return "corrupt compressed stream: " + std::string(text);
    case DewrapErrorKind::ChecksumMismatch:
      return "checksum mismatch (expected " + hex32(expected) + ", got " + hex32(actual) + ")";
    case DewrapErrorKind::InvalidDictionary:
      return "missing or mismatched compression dictionary";
    case DewrapErrorKind::InvalidRecipe:
      return "invalid reconstruction recipe: " + std::string(text);
  }
  // Reached only if kind holds a value outside the enumerators, as each case above returns.
  return "corrupt compressed stream: unknown error";
}

std::ostream& operator<<(std::ostream& out, const DewrapError& error) {
  return out << error.to_string();
}

}  // namespace tarnel::dewrap

namespace tarnel {

// Only the text is handed on, so the kind survives just as wording.
TarnelError TarnelError::from(const dewrap::DewrapError& error) {
  return TarnelError(error.to_string());
}

}  // namespace tarnel
