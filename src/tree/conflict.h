#pragma once
// The value of a version-tree entry: one file, or a clash left by a
// three-way merge, kept as a formal weighted sum of file versions whose
// weights add up to one (for example ours + theirs - base). Because a clash
// is a value of the same algebra as a file, a version holding clashes can be
// merged again and its clashes merge like any other value.
//
// Byte form (the value of a version-tree leaf entry):
//   tag 0 (a file):  0, then the FileSpec byte form (46 or 78 bytes in all)
//   tag 1 (a clash): 1, n (2..64), then n versions, each:
//                    i8 weight (not 0), u8 length L (0 absent, 45 or 77),
//                    L bytes of FileSpec byte form
//   Versions strictly ascending by byte form (absent first); weights add to 1.
// A clash's tag is 1, so a tree's marked count is its number of clashes.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "cas/types.h"
#include "platform/bytes.h"
#include "tree/error.h"

namespace tarnel::tree::conflict {

inline constexpr std::uint8_t kFileTag = 0;
inline constexpr std::uint8_t kClashTag = 1;
inline constexpr std::size_t kMinClashVersions = 2;
inline constexpr std::size_t kMaxClashVersions = 64;

// A version of a path: a file, or absent (no file at this path).
using Version = std::optional<cas::FileSpec>;

struct WeightedVersion {
  std::int8_t weight;
  Version version;
  friend bool operator==(const WeightedVersion&, const WeightedVersion&) = default;
};

// A weighted sum of versions; in normal form sorted by byte form, no version
// twice, no zero weight.
struct ConflictTerm {
  std::vector<WeightedVersion> pairs;

  // The term [(1, version)].
  static ConflictTerm of(const Version& version);
  std::vector<std::pair<std::int32_t, Version>> wide() const;

  struct Triple {
    platform::Bytes key;  // the version's byte form
    std::int64_t weight;
    Version version;
  };
  static TreeResult<ConflictTerm> from_terms(std::vector<Triple> triples);
  // ours + theirs - base, in normal form.
  static TreeResult<ConflictTerm> merge(const ConflictTerm& ours, const ConflictTerm& theirs,
                                        const ConflictTerm& base);

  friend bool operator==(const ConflictTerm&, const ConflictTerm&) = default;
};

struct Clash {
  std::vector<WeightedVersion> versions;
  friend bool operator==(const Clash&, const Clash&) = default;
};

struct EntryValue {
  std::variant<cas::FileSpec, Clash> value;

  static EntryValue file(cas::FileSpec spec) { return {std::move(spec)}; }
  static EntryValue clash(std::vector<WeightedVersion> versions) {
    return {Clash{std::move(versions)}};
  }

  bool is_file() const { return std::holds_alternative<cas::FileSpec>(value); }
  bool is_clash() const { return std::holds_alternative<Clash>(value); }
  const cas::FileSpec& as_file() const { return std::get<cas::FileSpec>(value); }
  const Clash& as_clash() const { return std::get<Clash>(value); }

  platform::Bytes encode() const;
  static TreeResult<EntryValue> decode(std::span<const std::uint8_t> bytes);

  // No entry gives [(1, absent)], a file f [(1, f)], a clash its own list.
  static ConflictTerm term(const std::optional<EntryValue>& entry);
  // Absent when the term is one absent version; TermsNotOne unless the
  // weights add up to 1.
  static TreeResult<std::optional<EntryValue>> from_term(const ConflictTerm& term);

  friend bool operator==(const EntryValue&, const EntryValue&) = default;
};

// The byte form a version sorts by: a FileSpec's bytes, or none for absent.
platform::Bytes version_key(const Version& version);

}  // namespace tarnel::tree::conflict
