/*
 * Carries a failure as a plain value that callers hand upward through TreeResult. The kind says
 * what went wrong, and the factories fill at most one detail field to go with it, leaving the
 * others at their defaults. to_string and the stream operator are the ways to turn the result into
 * text.
 */
#pragma once
// TreeError: the one error of the history trees and their block stores, the
// clash entries and merges, and the operation log.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "cas/hash32.h"

namespace tarnel::tree {

inline constexpr std::size_t kMaxKeyLen = 4096;
inline constexpr std::size_t kMaxLeafValueLen = 16384;

enum class TreeErrorKind : std::uint8_t {
  Io,
  Missing,
  Mismatch,
  Corrupt,
  Unordered,
  KeyTooLong,
  EntryTooLarge,
  TooDeep,
  TooManyVersions,
  TermsNotOne,
  NothingToUndo,
  NothingToRedo,
  ChangedMeanwhile,
  NotSent,  // a server answered, but not with the block asked for
};

struct TreeError {
  // A default-built error reads as Corrupt with an empty text, so code that makes one must set the
  // kind, as of() does.
  TreeErrorKind kind = TreeErrorKind::Corrupt;
  std::error_code io;     // Io
  cas::Hash32 id;         // Missing, Mismatch, NotSent
  // A view that owns nothing: the characters must outlive every copy of the error, so pass a
  // string literal and not a string built at run time.
  std::string_view text;  // Corrupt: a fixed text of the program
  std::size_t length = 0; // KeyTooLong, EntryTooLarge

  static TreeError of(TreeErrorKind kind) {
    TreeError e;
    e.kind = kind;
    return e;
  }
  static TreeError from_io(std::error_code ec) {
    TreeError e = of(TreeErrorKind::Io);
    e.io = ec;
    return e;
  }
  static TreeError missing(const cas::Hash32& id) { return with_id(TreeErrorKind::Missing, id); }
  static TreeError mismatch(const cas::Hash32& id) { return with_id(TreeErrorKind::Mismatch, id); }
  static TreeError not_sent(const cas::Hash32& id) { return with_id(TreeErrorKind::NotSent, id); }
  static TreeError corrupt(std::string_view fixed_text) {
    TreeError e = of(TreeErrorKind::Corrupt);
    e.text = fixed_text;
    return e;
  }
  static TreeError unordered() { return of(TreeErrorKind::Unordered); }
  static TreeError key_too_long(std::size_t len) {
    return with_length(TreeErrorKind::KeyTooLong, len);
  }
  static TreeError entry_too_large(std::size_t len) {
    return with_length(TreeErrorKind::EntryTooLarge, len);
  }
  static TreeError too_deep() { return of(TreeErrorKind::TooDeep); }
  static TreeError too_many_versions() { return of(TreeErrorKind::TooManyVersions); }
  static TreeError terms_not_one() { return of(TreeErrorKind::TermsNotOne); }
  static TreeError nothing_to_undo() { return of(TreeErrorKind::NothingToUndo); }
  static TreeError nothing_to_redo() { return of(TreeErrorKind::NothingToRedo); }
  static TreeError changed_meanwhile() { return of(TreeErrorKind::ChangedMeanwhile); }

  std::string to_string() const;
  // Compares all the fields, so two Missing errors with different ids differ; text is compared by
  // its characters, not its address.
  friend bool operator==(const TreeError&, const TreeError&) = default;

 private:
  // Starts from of(), so the fields this kind does not use stay at their defaults and errors built
  // alike compare equal.
  static TreeError with_id(TreeErrorKind kind, const cas::Hash32& id) {
    TreeError e = of(kind);
    e.id = id;
    return e;
  }
  static TreeError with_length(TreeErrorKind kind, std::size_t len) {
    TreeError e = of(kind);
    e.length = len;
    return e;
  }
};

std::ostream& operator<<(std::ostream& out, const TreeError& error);

template <typename T>
using TreeResult = std::expected<T, TreeError>;

}  // namespace tarnel::tree
