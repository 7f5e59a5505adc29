/*
 * Turns Bao and Packframe error values into English text. Each switch has no default, so a
 * compiler that warns about unhandled enumerators can point out a new one, and the return after it
 * covers values that match no case. A PackError's kind decides which of its other fields, value,
 * id, dewrap or bao, enters the text. The stream operators print the same text.
 */
#include "cas/error.h"

#include <cstdio>

namespace tarnel::cas::bao {

// The view refers to string literals, so it stays valid for the whole run; text built at run time
// could not be returned this way.
std::string_view message(BaoError error) {
  switch (error) {
    case BaoError::ProofEndedEarly: return "Bao slice proof ended early";
    case BaoError::HeaderLengthMismatch:
      return "Bao slice proof header length does not match expected blob size";
    case BaoError::RangeOutsideBlob: return "requested byte range lies outside the blob";
    case BaoError::TrailingBytes: return "Bao slice proof carries unexpected trailing bytes";
    case BaoError::RootMismatch: return "Bao slice proof failed BLAKE3 root verification";
    case BaoError::OutboardSizeMismatch: return "Bao outboard tree size does not match data length";
  }
  return "Bao error";
}

std::ostream& operator<<(std::ostream& out, BaoError error) { return out << message(error); }

}  // namespace tarnel::cas::bao

namespace tarnel::cas::packframe {
namespace {

std::string flags_text(std::uint64_t flags) {
  char text[16];
  // Prints the low 16 bits as four digits, so 5 becomes 0x0005; with the terminator that takes 7
  // of the 16 bytes. The cast matches the unsigned int that %x expects.
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(flags & 0xffff));
  return text;
}

}  // namespace

std::string PackError::to_string() const {
  const std::string n = std::to_string(value);
  switch (kind) {
    case PackErrorKind::EndsEarly: return "the Packframe ends early";
    case PackErrorKind::TooLong: return "the Packframe is too long (" + n + " bytes)";
    case PackErrorKind::NotAPackframe: return "this is not a Packframe";
    case PackErrorKind::UnknownVersion: return "this Tarnel cannot read version " + n + " Packframes";
    // Here value is a set of bits, so it is shown in hexadecimal rather than as the decimal n.
    case PackErrorKind::UnknownFlags: return "this Tarnel cannot read Packframes with flags " + flags_text(value);
    case PackErrorKind::WrongCounts: return "the Packframe's chunk counts are wrong";
    case PackErrorKind::DirectoryMisplaced: return "the Packframe's directory is not where its footer says";
    case PackErrorKind::BadEntry: return "entry " + n + " of the Packframe's directory is wrong";
    case PackErrorKind::RawTotalMismatch: return "the Packframe's chunks do not add up to the length it gives";
    case PackErrorKind::NotTheOneAskedFor: return "this is not the Packframe that was asked for";
    case PackErrorKind::Damaged: return "the Packframe is damaged: its bytes do not match its id";
    case PackErrorKind::NoSuchChunk: return "the Packframe has no chunk " + id.to_hex();
    case PackErrorKind::ChunkDamaged: return "chunk " + id.to_hex() + " is damaged: its bytes do not match its id";
    case PackErrorKind::BadChunkLength: return "a chunk cannot be " + n + " bytes long";
    case PackErrorKind::UnknownTransform: return "this Tarnel cannot read chunks stored as transform " + n;
    case PackErrorKind::Unpack: return "a chunk could not be unpacked: " + dewrap.to_string();
    // A string_view does not convert to std::string implicitly, hence the explicit construction.
    case PackErrorKind::Bao: return std::string(bao::message(bao));
    case PackErrorKind::WrongRanges: return "the bytes fetched are not the ranges asked for";
  }
  return "the Packframe is damaged: its bytes do not match its id";
}

std::ostream& operator<<(std::ostream& out, const PackError& error) { return out << error.to_string(); }

}  // namespace tarnel::cas::packframe
