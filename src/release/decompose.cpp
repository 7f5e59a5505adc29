/*
 * Rewrites names towards one spelling of accented letters and Korean syllables: fold_name takes
 * characters apart into a base and marks, fold_name_composed joins marks to the character before
 * them. Both decode the name first, set bytes that are not UTF-8 aside with their positions, and
 * let encode put them back. Pairs come from a table expanded on first use into two sorted lists,
 * one for each direction, while Korean syllables are computed. Marks stay in the order in which
 * they come.
 */
#include "release/decompose.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "text/text.h"

namespace tarnel::release {
namespace {

struct MarkRow {
  char32_t mark;
  std::u32string_view pairs;  // composed, base, composed, base, ...
};

#include "release/decompose_table.inc"

struct Triple {
  char32_t composed;
  char32_t base;
  char32_t mark;
};

// The table expanded once: by composed character, and by (base, mark) for
// composing.
struct Tables {
  std::vector<Triple> by_composed;
  std::vector<Triple> by_pair;
};

const Tables& tables() {
  static const Tables built = [] {
    Tables t;
    t.by_composed.reserve(kPairCount);
    for (const MarkRow& row : kMarkRows) {
      // Asking for i + 1 keeps an empty row or an unpaired last character from being read past its
      // end.
      for (std::size_t i = 0; i + 1 < row.pairs.size(); i += 2) {
        t.by_composed.push_back({row.pairs[i], row.pairs[i + 1], row.mark});
      }
    }
    auto key = [](const Triple& x) { return std::array{x.composed, x.base, x.mark}; };
    std::sort(t.by_composed.begin(), t.by_composed.end(),
              [&](const Triple& a, const Triple& b) { return key(a) < key(b); });
    t.by_pair = t.by_composed;
    // The composed character is the last key, so the entries of one pair stand in rising order and
    // joined_of meets the smallest first.
    auto pair_key = [](const Triple& x) { return std::array{x.base, x.mark, x.composed}; };
    std::stable_sort(t.by_pair.begin(), t.by_pair.end(),
                     [&](const Triple& a, const Triple& b) { return pair_key(a) < pair_key(b); });
    return t;
  }();
  return built;
}

// Decompose but never produced by composing: Unicode's composition
// exclusions of Devanagari, Bengali, Gurmukhi and Oriya.
bool excluded_from_composition(char32_t c) {
  return (c >= 0x0958 && c <= 0x095F) || (c >= 0x09DC && c <= 0x09DF) ||
         (c >= 0x0A33 && c <= 0x0A5E) || (c >= 0x0B5C && c <= 0x0B5D);
}

std::optional<Triple> split_of(char32_t composed) {
  const auto& list = tables().by_composed;
  auto found = std::lower_bound(list.begin(), list.end(), composed,
                                [](const Triple& t, char32_t c) { return t.composed < c; });
  if (found == list.end() || found->composed != composed) return std::nullopt;
  return *found;
}

// The smallest composed character of (base, mark) that composing may make.
std::optional<char32_t> joined_of(char32_t base, char32_t mark) {
  const auto& list = tables().by_pair;
  auto found = std::lower_bound(list.begin(), list.end(), std::pair{base, mark},
                                [](const Triple& t, std::pair<char32_t, char32_t> key) {
                                  return std::pair{t.base, t.mark} < key;
                                });
  for (; found != list.end() && found->base == base && found->mark == mark; ++found) {
    // An excluded character is passed over, not taken as the end: a later entry for the same pair
    // may still be used.
    if (!excluded_from_composition(found->composed)) return found->composed;
  }
  return std::nullopt;
}

// The one character a case mapping gives, or nothing when it gives several.
std::optional<char32_t> single(const std::u32string& mapped) {
  if (mapped.size() != 1) return std::nullopt;
  return mapped[0];
}

// The other case of `c` when it maps to one character other than itself.
std::optional<char32_t> small_letter_of(char32_t c) {
  auto lower = single(text::lower_case_of(c));
  if (!lower || *lower == c) return std::nullopt;
  return lower;
}

constexpr char32_t kSyllableFirst = 0xAC00, kSyllableLast = 0xD7A3;
// kTrailBase is one before the first trailing consonant, U+11A8, so that a trail index of 0 can
// mean none.
constexpr char32_t kLeadFirst = 0x1100, kVowelFirst = 0x1161, kTrailBase = 0x11A7;
constexpr char32_t kVowels = 21, kTrails = 28, kPerLead = kVowels * kTrails;  // 588

std::string to_utf8(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

// The characters with each byte that is not UTF-8 written back at its
// place (before the character at that position).
std::string encode(const std::u32string& chars, const std::vector<std::pair<std::size_t, char>>& stray) {
  if (stray.empty()) return to_utf8(chars);
  std::string out;
  std::size_t next = 0;
  // Runs one step past the last character so that bytes at the very end are written too. Positions
  // in stray only rise, so one index is enough.
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    while (next < stray.size() && stray[next].first == i) out += stray[next++].second;
    if (i < chars.size()) text::append_utf8(out, chars[i]);
  }
  return out;
}

}  // namespace

void take_apart(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back(c);
    return;
  }
  if (c >= kSyllableFirst && c <= kSyllableLast) {
    // U+D55C gives s = 10588: lead 10588 / 588 = 18, vowel 4 / 28 = 0, trail 10588 % 28 = 4, so
    // U+1112, U+1161 and U+11AB.
    char32_t s = c - kSyllableFirst;
    out.push_back(kLeadFirst + s / kPerLead);
    out.push_back(kVowelFirst + s % kPerLead / kTrails);
    if (char32_t t = kTrailBase + s % kTrails; t != kTrailBase) out.push_back(t);
    return;
  }
  if (auto split = split_of(c)) {
    // The base may be composed itself, so it is taken apart first and its marks come before this
    // one.
    take_apart(split->base, out);
    out.push_back(split->mark);
    return;
  }
  // A capital without an entry of its own goes through its small letter: for U+00C9 that is
  // U+00E9, which splits into "e" and U+0301, and raising the base gives "E" and U+0301. If a step
  // has no single result, the character stays whole.
  if (auto small = small_letter_of(c)) {
    if (auto split = split_of(*small)) {
      if (auto capital = single(text::upper_case_of(split->base))) {
        take_apart(*capital, out);
        out.push_back(split->mark);
        return;
      }
    }
  }
  out.push_back(c);
}

std::string fold_name(std::string_view name) {
  std::u32string chars;
  std::vector<std::pair<std::size_t, char>> stray;
  for (std::size_t i = 0; i < name.size();) {
    text::Utf8Char d = text::char_at(name, i);
    if (d.valid) {
      take_apart(d.c, chars);
    } else {
      stray.emplace_back(chars.size(), name[i]);
    }
    i += d.length;
  }
  return encode(chars, stray);
}

std::string fold_name_composed(std::string_view name) {
  std::u32string chars;
  std::vector<std::pair<std::size_t, char>> stray;
  for (std::size_t i = 0; i < name.size();) {
    text::Utf8Char d = text::char_at(name, i);
    i += d.length;
    if (!d.valid) {
      stray.emplace_back(chars.size(), name[i - d.length]);
      continue;
    }
    // A byte kept aside stands between the characters around it.
    bool after_stray = !stray.empty() && stray.back().first == chars.size();
    // Joining across a byte kept aside would lose the place that byte is to return to, so the
    // character starts afresh.
    if (chars.empty() || d.c < 0x80 || after_stray) {
      chars.push_back(d.c);
      continue;
    }
    // A push_back may move the characters and leave this reference dangling, so e must not be used
    // after one.
    char32_t& e = chars.back();
    if (e >= kLeadFirst && e <= 0x1112 && d.c >= kVowelFirst && d.c <= 0x1175) {
      // U+1112 and U+1161 give 0xAC00 + 18 * 588 = U+D558; a following U+11AB then adds 4 and
      // makes U+D55C.
      e = kSyllableFirst + (e - kLeadFirst) * kPerLead + (d.c - kVowelFirst) * kTrails;
    } else if (e >= kSyllableFirst && e <= kSyllableLast && d.c >= 0x11A8 && d.c <= 0x11C2) {
      // A remainder of 0 means the syllable has no trailing consonant yet; otherwise the new one
      // stands alone.
      if ((e - kSyllableFirst) % kTrails == 0) {
        e += d.c - kTrailBase;
      } else {
        chars.push_back(d.c);
      }
    } else if (auto joined = joined_of(e, d.c)) {
      // The joined character becomes the base for the next mark, so several marks can join one
      // after another.
      e = *joined;
    } else if (auto small = small_letter_of(e)) {
      // The way back from take_apart's detour: the small letter is joined with the mark and the
      // result raised again. Without a single capital the mark stays separate.
      auto small_joined = joined_of(*small, d.c);
      auto capital = small_joined ? single(text::upper_case_of(*small_joined)) : std::nullopt;
      if (capital) {
        e = *capital;
      } else {
        chars.push_back(d.c);
      }
    } else {
      chars.push_back(d.c);
    }
  }
  return encode(chars, stray);
}

}  // namespace tarnel::release
