/*
 * Does the arithmetic of clashes and turns entries into bytes and back. For a merge, term makes a
 * weighted sum of an entry, ConflictTerm::merge adds and cancels three such sums, and from_term
 * turns the outcome into a file, a clash or no entry. encode and decode carry entries to and from
 * their byte form, and decode refuses a clash that is not in normal form.
 */
#include "platform/bytes.h"
#include "platform/try.h"
#include "tree/conflict.h"

#include <algorithm>

namespace tarnel::tree::conflict {
namespace {

std::unexpected<TreeError> corrupt(std::string_view text) {
  return std::unexpected(TreeError::corrupt(text));
}

TreeResult<std::vector<WeightedVersion>> decode_clash(std::span<const std::uint8_t> in) {
  if (in.empty()) return corrupt("a clash is cut short");
  std::size_t count = in[0];
  if (count < kMinClashVersions || count > kMaxClashVersions) {
    return corrupt("a clash has too few or too many versions");
  }
  std::vector<WeightedVersion> versions;
  versions.reserve(count);
  std::size_t pos = 1;
  std::span<const std::uint8_t> previous_key;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // pos never passes in.size(), so the subtraction cannot wrap round; comparing what is left
    // also avoids adding an unchecked length to pos.
    if (in.size() - pos < 2) return corrupt("a clash is cut short");
    // The byte is read as two's complement: 255 is a weight of -1.
    auto weight = static_cast<std::int8_t>(in[pos]);
    std::size_t len = in[pos + 1];
    pos += 2;
    if (in.size() - pos < len) return corrupt("a clash is cut short");
    if (weight == 0) return corrupt("a clash counts a version zero times");
    auto key = in.subspan(pos, len);
    Version version;
    if (len != 0) {
      version = cas::FileSpec::from_bytes(key);
      if (!version) return corrupt("a clash holds something that is not a file");
    }
    // Strictly less, so a repeated version is refused as well as a misplaced one. The first is
    // exempt because an absent version has an empty key, which is not greater than the empty
    // previous_key.
    if (i > 0 && !std::ranges::lexicographical_compare(previous_key, key)) {
      return corrupt("a clash's versions are not in order");
    }
    previous_key = key;
    pos += len;
    sum += weight;
    versions.push_back({weight, std::move(version)});
  }
  if (pos != in.size()) return corrupt("a clash has bytes after its last version");
  if (sum != 1) return corrupt("a clash does not add up to one version");
  return versions;
}

}  // namespace

platform::Bytes version_key(const Version& version) {
  return version ? version->to_bytes() : platform::Bytes{};
}

ConflictTerm ConflictTerm::of(const Version& version) { return {{{1, version}}}; }

std::vector<std::pair<std::int32_t, Version>> ConflictTerm::wide() const {
  std::vector<std::pair<std::int32_t, Version>> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.emplace_back(p.weight, p.version);
  return out;
}

TreeResult<ConflictTerm> ConflictTerm::from_terms(std::vector<Triple> triples) {
  // Sorting puts equal keys side by side, so one pass that looks only at the last sum can add them
  // up.
  std::stable_sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
                                        [](std::uint8_t x, std::uint8_t y) { return x < y; });
  });
  std::vector<Triple> summed;
  for (auto& t : triples) {
    if (!summed.empty() && summed.back().key == t.key) {
      summed.back().weight += t.weight;
    } else {
      summed.push_back(std::move(t));
    }
  }
  // Dropped only once all weights are in, since a later term can still change a sum. With ours A,
  // theirs B and base A, the weights of A are 1 and -1, which leaves B alone.
  std::erase_if(summed, [](const Triple& t) { return t.weight == 0; });
  if (summed.size() > kMaxClashVersions) return std::unexpected(TreeError::too_many_versions());
  ConflictTerm term;
  for (auto& t : summed) {
    // A weight is stored in one signed byte, so a sum outside its range is an error rather than a
    // cut-off number.
    if (t.weight < -128 || t.weight > 127) return std::unexpected(TreeError::too_many_versions());
    term.pairs.push_back({static_cast<std::int8_t>(t.weight), std::move(t.version)});
  }
  return term;
}

TreeResult<ConflictTerm> ConflictTerm::merge(const ConflictTerm& ours, const ConflictTerm& theirs,
                                             const ConflictTerm& base) {
  std::vector<Triple> triples;
  auto add = [&](const ConflictTerm& term, std::int64_t sign) {
    for (const auto& [weight, version] : term.wide()) {
      triples.push_back({version_key(version), sign * weight, version});
    }
  };
  // Three plain files A, B and O give A + B - O, whose weights 1 + 1 - 1 add up to one again. If A
  // and B are the same file, its weight is 2 and O keeps -1, which is still a clash.
  add(ours, 1);
  add(theirs, 1);
  add(base, -1);
  return from_terms(std::move(triples));
}

platform::Bytes EntryValue::encode() const {
  platform::Bytes out;
  if (is_file()) {
    out.push_back(kFileTag);
    auto spec = as_file().to_bytes();
    out.insert(out.end(), spec.begin(), spec.end());
    return out;
  }
  const auto& versions = as_clash().versions;
  out.push_back(kClashTag);
  out.push_back(static_cast<std::uint8_t>(versions.size()));
  for (const auto& [weight, version] : versions) {
    auto key = version_key(version);
    out.push_back(static_cast<std::uint8_t>(weight));
    // One byte is enough for the 0, 45 or 77 bytes of a version's key.
    out.push_back(static_cast<std::uint8_t>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
  }
  return out;
}

TreeResult<EntryValue> EntryValue::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return corrupt("an entry is empty");
  if (bytes[0] == kFileTag) {
    auto spec = cas::FileSpec::from_bytes(bytes.subspan(1));
    if (!spec) return corrupt("an entry is not a file");
    return EntryValue::file(std::move(*spec));
  }
  if (bytes[0] != kClashTag) return corrupt("an entry is of no known kind");
  auto versions = TARNEL_TRY(decode_clash(bytes.subspan(1)));
  return EntryValue::clash(std::move(versions));
}

ConflictTerm EntryValue::term(const std::optional<EntryValue>& entry) {
  if (!entry) return ConflictTerm::of(std::nullopt);
  if (entry->is_file()) return ConflictTerm::of(entry->as_file());
  return ConflictTerm{entry->as_clash().versions};
}

TreeResult<std::optional<EntryValue>> EntryValue::from_term(const ConflictTerm& term) {
  // Wider than a weight, because even two weights of 100 would overflow a signed byte.
  std::int64_t sum = 0;
  for (const auto& p : term.pairs) sum += p.weight;
  if (term.pairs.empty() || sum != 1) return std::unexpected(TreeError::terms_not_one());
  // A lone version must have weight 1 here, as the sum was just checked, so the weight can be
  // dropped.
  if (term.pairs.size() == 1) {
    const Version& only = term.pairs[0].version;
    if (!only) return std::optional<EntryValue>{};
    return std::optional<EntryValue>(EntryValue::file(*only));
  }
  return std::optional<EntryValue>(EntryValue::clash(term.pairs));
}

}  // namespace tarnel::tree::conflict
