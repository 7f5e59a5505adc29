/*
 * Builds and takes apart short texts, with char_at as the one reader of UTF-8 beneath the
 * functions that look at whole characters. Their loops advance by the length it reports, which is
 * 1 even for a bad byte, so they reach the end of any input. Case changes and slugs look
 * characters up in sorted tables by binary search. Commit messages pass through line-break
 * normalising, paragraph cutting and a trailer test, in that order. Views cut from an argument
 * point into it, so the argument must outlive them.
 */
#include "text/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tarnel::text {
namespace {

#include "text_slug_table.inc"

// Places in `to` that hold 0 are unused and skipped by map_case, so one entry can give up to three
// characters. A table must be sorted by `from`, or find_mapping misses entries.
struct CaseMapping {
  char32_t from;
  char32_t to[3];
};

#include "text_case_table.inc"

constexpr std::size_t kSlugMaxBytes = 40;

using Decoded = Utf8Char;

Decoded decode_at(std::string_view s, std::size_t i) { return char_at(s, i); }

template <std::size_t N>
const CaseMapping* find_mapping(const CaseMapping (&table)[N], char32_t c) {
  const auto* it = std::lower_bound(std::begin(table), std::end(table), c,
                                    [](const CaseMapping& m, char32_t key) { return m.from < key; });
  // The search stops at the first entry not below `c`, which may be the table's end or belong to a
  // larger character, hence both tests.
  return (it != std::end(table) && it->from == c) ? it : nullptr;
}

// Calls `emit` with each character of the full case mapping of `c`.
template <std::size_t N, typename Emit>
void map_case(const CaseMapping (&table)[N], char32_t c, Emit&& emit) {
  const CaseMapping* m = find_mapping(table, c);
  if (m == nullptr) {
    emit(c);
    return;
  }
  for (char32_t to : m->to) {
    if (to != 0) emit(to);
  }
}

bool is_ascii_alnum_lower(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Writes slug characters with at most one "-" between two written ones.
class SlugWriter {
 public:
  // Only notes that a separator is wanted; write puts it out before the next character. Separators
  // in a row thus become one, and those at the start or end leave nothing: "--a--b-" gives "a-b".
  void separate() { separator_due_ = true; }
  void write(char c) {
    if (separator_due_ && !out_.empty()) out_ += '-';
    out_ += c;
    separator_due_ = false;
  }
  std::string finish() && {
    if (out_.size() > kSlugMaxBytes) {
      // The cut can leave a "-" at the end, which is taken off as well: 39 letters, a "-" and more
      // letters give just the 39 letters.
      out_.resize(kSlugMaxBytes);
      while (!out_.empty() && out_.back() == '-') out_.pop_back();
    }
    return std::move(out_);
  }

 private:
  std::string out_;
  bool separator_due_ = false;
};

void slug_one(SlugWriter& writer, char32_t c) {
  if (is_ascii_alnum_lower(c)) {
    writer.write(static_cast<char>(c));
    return;
  }
  // Combining marks vanish without asking for a separator, so "e" followed by U+0301 gives "e" and
  // does not split the word.
  if (c >= 0x300 && c <= 0x36F) return;
  // A character without a replacement counts as a separator. A "-" inside a replacement goes
  // through separate too, so that it cannot double one already due.
  const std::string_view replacement = slug_replacement(c).value_or("-");
  for (char r : replacement) {
    if (r == '-') {
      writer.separate();
    } else {
      writer.write(r);
    }
  }
}

// CR LF and a lone CR each become one line feed, so "a\r\n\r\nb" becomes "a\n\nb", which
// paragraphs can then cut.
std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) { return split(text, '\n'); }

// Paragraphs are cut at runs of two or more line feeds, trimmed, and kept
// when something is left.
std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  const auto keep = [&](std::string_view part) {
    part = trim(part);
    if (!part.empty()) out.push_back(part);
  };
  std::size_t start = 0;
  for (;;) {
    // The line feeds must touch: a line that holds only blanks does not end a paragraph, so "a\n
    // \nb" stays whole.
    const std::size_t cut = text.find("\n\n", start);
    if (cut == std::string_view::npos) {
      keep(text.substr(start));
      return out;
    }
    keep(text.substr(start, cut - start));
    start = cut + 2;
    while (start < text.size() && text[start] == '\n') ++start;
  }
}

// A single line that is no trailer makes the whole paragraph ordinary text.
bool all_trailers(std::string_view paragraph) {
  for (std::string_view line : split_lines(paragraph)) {
    if (!is_trailer(line)) return false;
  }
  return true;
}

// The views point into the strings of `texts` and are good only while those live.
template <typename Text>
std::vector<std::string_view> views_of(std::span<const Text> texts) {
  return std::vector<std::string_view>(texts.begin(), texts.end());
}

std::string joined(std::span<const std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// How many bytes from the start are valid UTF-8.
std::size_t valid_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_at(bytes, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return i;
}

template <std::size_t N>
std::u32string case_of(const CaseMapping (&table)[N], char32_t c) {
  std::u32string out;
  map_case(table, c, [&](char32_t mapped) { out.push_back(mapped); });
  return out;
}

}  // namespace

// The first byte gives the length and the top bits, and each further byte adds six: E2 82 AC
// starts as 0x2, grows to 0x82 and ends as 0x20AC. A failure reports length 1, not the length
// expected, so that the next read starts at the very next byte and a good character there is not
// swallowed.
Utf8Char char_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length = 0;
  char32_t c = 0;
  char32_t lowest = 0;
  // C0 and C1 could start only overlong forms, and F5 upwards only code points above U+10FFFF, so
  // they fall through to the invalid case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, lowest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, lowest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, lowest = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  // Must come before the loop, which reads the further bytes unchecked. The subtraction cannot
  // wrap, since `i` is inside the text.
  if (s.size() - i < length) return {0xFFFD, 1, false};
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    c = (c << 6) | (b & 0x3F);
  }
  // `lowest` is the smallest code point that needs this length: E0 80 AF would give 0x2F, which is
  // below 0x800 and so an overlong form.
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1, false};
  return {c, length, true};
}

std::u32string lower_case_of(char32_t c) { return case_of(kLowerCase, c); }
std::u32string upper_case_of(char32_t c) { return case_of(kUpperCase, c); }

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!d.valid) {
      out += text[i];
    } else if (d.c < 0x80) {
      out += static_cast<char>(d.c >= 'A' && d.c <= 'Z' ? d.c + 32 : d.c);
    } else {
      map_case(kLowerCase, d.c, [&](char32_t lowered) { append_utf8(out, lowered); });
    }
    i += d.length;
  }
  return out;
}

std::string plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    const bool control = d.valid && ((d.c < 0x20 && d.c != '\t' && d.c != '\n') || (d.c >= 0x7F && d.c <= 0x9F));
    if (d.valid && is_bidi_control(d.c)) {
      append_escape(out, d.c);
    } else if (!control) {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

bool is_bidi_control(char32_t c) {
  return c == 0x61C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void append_escape(std::string& out, char32_t c) {
  // At most three characters, eight digits, a brace and the ending null are written, 13 bytes in
  // all.
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
  out += escape;
}

// The reverse of char_at: each following byte takes six bits and the first byte the rest, so
// U+20AC gives E2 82 AC. `c` is not checked; a surrogate would come out as three bytes that
// char_at reads as invalid.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

std::string plural(std::uint64_t count, std::string_view word) {
  std::string out = std::to_string(count) + ' ';
  out += word;
  if (count != 1) out += 's';
  return out;
}

std::string plural_of(std::uint64_t count, std::string_view singular, std::string_view plural) {
  std::string out = std::to_string(count) + ' ';
  out += count == 1 ? singular : plural;
  return out;
}

std::string and_list(std::span<const std::string_view> names) {
  if (names.empty()) return {};
  if (names.size() == 1) return std::string(names.front());
  std::string out = joined(names.first(names.size() - 1), ", ");
  out += " and ";
  out += names.back();
  return out;
}

// The temporary vector of views lives until the call is done, and the result is a string of its
// own, so nothing is left pointing at it.
std::string and_list(std::span<const std::string> names) { return and_list(views_of(names)); }

std::string file_list(std::span<const std::string_view> paths, std::size_t largest) {
  if (paths.size() <= largest) return joined(paths, ", ");
  // Five paths with `largest` 3 give "a, b, c and 2 more".
  std::string out = joined(paths.first(largest), ", ");
  out += " and " + std::to_string(paths.size() - largest) + " more";
  return out;
}

std::string file_list(std::span<const std::string> paths, std::size_t largest) {
  return file_list(views_of(paths), largest);
}

std::string ago(std::int64_t when_seconds) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return ago(when_seconds, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string ago(std::int64_t when_seconds, std::int64_t now_milliseconds) {
  constexpr std::int64_t kLatestSeconds = INT64_MAX / 1000;
  // Times before 1970 count as 1970, and the upper bound keeps the product within 64 bits. A time
  // later than now gets age 0 below and reads "just now".
  const std::int64_t when = std::clamp<std::int64_t>(when_seconds, 0, kLatestSeconds) * 1000;
  // Both are at least 0 when subtracted, so the age cannot overflow.
  const std::uint64_t age =
      now_milliseconds > when ? static_cast<std::uint64_t>(now_milliseconds - when) : 0;
  // Adding half a unit before the division rounds to the nearest whole one.
  const auto figure = [&](std::uint64_t half, std::uint64_t unit) { return std::to_string((age + half) / unit); };
  // The limits keep every figure with a fixed plural at 2 or more: 90 seconds give (90'000 +
  // 30'000) / 60'000 = 2 minutes, 36 hours give 2 days, 14 days give 2 weeks and 60 days give 2
  // months. Hours start at 1, so they alone go through plural. Lowering a limit could bring out "1
  // days ago".
  if (age < 90'000) return "just now";
  if (age < 3'600'000) return figure(30'000, 60'000) + " minutes ago";
  if (age < 129'600'000) return plural((age + 1'800'000) / 3'600'000, "hour") + " ago";
  if (age < 1'209'600'000) return figure(43'200'000, 86'400'000) + " days ago";
  if (age < 5'184'000'000) return figure(302'400'000, 604'800'000) + " weeks ago";
  return figure(1'296'000'000, 2'592'000'000) + " months ago";
}

std::string file_size(std::uint64_t bytes) {
  if (bytes < 1'048'576) {
    // The clamp shows an empty file as "1 KB" and 1'048'575 bytes as "1023 KB", where rounding
    // alone would give 0 and 1024.
    return std::to_string(std::clamp<std::uint64_t>((bytes + 512) / 1024, 1, 1023)) + " KB";
  }
  if (bytes < 1'073'741'824) {
    return std::to_string(std::min<std::uint64_t>((bytes + 524'288) / 1'048'576, 1023)) + " MB";
  }
  // Tenths of a GB, rounded; split so that the largest sizes cannot overflow.
  constexpr std::uint64_t kTenth = 107'374'182;
  // For 1'610'612'736 bytes the quotient is 15 and the remainder 6 rounds to 0, so the text is
  // "1.5 GB".
  const std::uint64_t tenths = bytes / kTenth + (bytes % kTenth + 53'687'091) / kTenth;
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + " GB";
}

std::string slug(std::string_view name) {
  SlugWriter writer;
  for (std::size_t i = 0; i < name.size();) {
    const Decoded d = decode_at(name, i);
    i += d.length;
    // A bad byte separates, so the letters on its two sides are not run together.
    if (!d.valid) {
      writer.separate();
      continue;
    }
    // Lower case comes first because slug_one writes only a-z and 0-9 as they stand. One character
    // may map to several, and each is handled by itself.
    map_case(kLowerCase, d.c, [&](char32_t lower) { slug_one(writer, lower); });
  }
  return std::move(writer).finish();
}

std::string humanize(std::string_view text) {
  // Only what stands before the first slash is dropped; later slashes turn into blanks like "-"
  // and "_", one for each run: "alice/big__new/level" gives "Big new level".
  const std::size_t slash = text.find('/');
  const std::string_view used = slash == std::string_view::npos ? text : text.substr(slash + 1);
  std::string words;
  bool in_run = false;
  for (char c : used) {
    if (c == '-' || c == '_' || c == '/') {
      if (!in_run) words += ' ';
      in_run = true;
    } else {
      words += c;
      in_run = false;
    }
  }
  std::string out = capitalize(trim(words));
  // With nothing but separators after the slash, as in "alice/", no words are left and the text
  // comes back whole.
  if (out.empty()) return std::string(text);
  return out;
}

std::string capitalize(std::string_view text) {
  if (text.empty()) return {};
  const Decoded first = decode_at(text, 0);
  // A text that starts with a bad byte or with a character above U+FFFF is returned unchanged.
  if (!first.valid || first.c >= 0x10000) return std::string(text);
  std::string out;
  map_case(kUpperCase, first.c, [&](char32_t upper) { append_utf8(out, upper); });
  out += text.substr(first.length);
  return out;
}

Message split_body(std::string_view after_subject) {
  // `parts` holds views into this string, so it must stay alive and unchanged until the body is
  // joined.
  const std::string text = normalize_line_breaks(after_subject);
  std::vector<std::string_view> parts = paragraphs(text);
  Message message;
  // Only the last paragraph can hold trailers, and it leaves `parts` so that it does not show in
  // the body too: "Why\n\nFixes: 12" gives the body "Why" and the trailer "Fixes: 12".
  if (!parts.empty() && all_trailers(parts.back())) {
    for (std::string_view line : split_lines(parts.back())) message.trailers.emplace_back(trim(line));
    parts.pop_back();
  }
  message.body = joined(parts, "\n\n");
  return message;
}

Message split_message(std::string_view message) {
  const std::string uniform = normalize_line_breaks(message);
  // Trimming first makes the first written line the subject even after blank lines. No empty line
  // is needed below it: "A\nb" gives the subject "A" and the body "b".
  const std::string_view text = trim(uniform);
  const std::size_t lf = text.find('\n');
  const std::string_view rest = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  Message out = split_body(rest);
  out.subject = std::string(trim(text.substr(0, lf)));
  return out;
}

bool is_trailer(std::string_view line) {
  // A colon counts only with a blank after it, so "Note:x" is no trailer.
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view key = line.substr(0, colon);
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!is_letter(key.front())) return false;
  for (char c : key) {
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  const std::string_view value = line.substr(colon + 2);
  // The value must start right after that one blank, so two blanks are refused. The test for an
  // empty value comes first, since decode_at needs a byte to read.
  return !value.empty() && !is_space(decode_at(value, 0).c);
}

std::string tail(std::string_view text, std::size_t lines) {
  const std::vector<std::string_view> all = split_lines(text);
  // What follows a final line feed counts as a line even when empty, so "a\nb\n" has three.
  if (lines >= all.size()) return std::string(text);
  std::string out = "\u2026\n";
  out += joined(std::span(all).last(lines), "\n");
  return out;
}

// Each line feed is followed by four blanks, also one that ends the text; an empty text gives the
// four blanks alone.
std::string indent(std::string_view text) {
  std::string out = "    ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// A path that ends in "/" has an empty name.
std::string_view basename(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower_char(c);
  return lower;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Bytes outside A to Z must match exactly, so accented letters in different cases are unequal.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

std::string_view extname(std::string_view path) {
  const std::string_view name = basename(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".profile" gives none, while "a.tar.gz" gives ".gz". ".."
  // needs its own test because its last dot is not at 0.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot);
}

// U+FEFF is among these, so trim also takes a byte order mark off the start of a text.
bool is_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_utf8(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
  // Most text is valid whole, and is then copied in one piece.
  const std::size_t valid = valid_prefix(bytes);
  std::string text(bytes.substr(0, valid));
  if (valid == bytes.size()) return text;
  // U+FFFD takes three bytes in place of one, so this is room for one replacement; with more bad
  // bytes the string grows by itself.
  text.reserve(bytes.size() + 2);
  for (std::size_t i = valid; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.valid) {
      text.append(bytes.substr(i, d.length));
    } else {
      append_utf8(text, d.c);
    }
    i += d.length;
  }
  return text;
}

std::string_view trim(std::string_view text) {
  // The range starts out empty and each character that is not white space widens it: " ab " ends
  // with 1 to 3. If there is none, `begin` stays at or behind `end` and the result is empty. The
  // walk goes forward because decode_at reads a character from its first byte.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!(d.valid && is_space(d.c))) {
      begin = std::min(begin, i);
      end = i + d.length;
    }
    i += d.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    // Moves on before the test, so that `end` lands just after the character kept.
    i += d.length;
    if (!(d.valid && is_space(d.c))) end = i;
  }
  return text.substr(0, end);
}

SlugTable slug_table() {
  // The view leaves out the array's last byte. sizeof gives the length only while
  // kSlugReplacements is an array, not a pointer.
  return SlugTable{kSlugCodePoints, std::string_view(kSlugReplacements, sizeof kSlugReplacements - 1), kSlugEnds};
}

std::optional<std::string_view> slug_replacement(char32_t c) {
  const auto* begin = std::begin(kSlugCodePoints);
  const auto* it = std::lower_bound(begin, std::end(kSlugCodePoints), static_cast<std::uint32_t>(c));
  if (it == std::end(kSlugCodePoints) || *it != c) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(it - begin);
  // A replacement begins where the one before it ends: with ends 2 and 3, the second is the single
  // byte at 2. Code points and ends share their index, so an entry must be added to both at the
  // same place.
  const std::size_t start = index == 0 ? 0 : kSlugEnds[index - 1];
  return std::string_view(kSlugReplacements + start, kSlugEnds[index] - start);
}

}  // namespace tarnel::text
