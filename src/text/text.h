#pragma once
// The words of messages: counts, ages, sizes, lists and names, safe names for
// folders and addresses, and commit messages taken apart.
//
// Every function is pure and never fails; it gives a text for any input.
// Texts are UTF-8. Bytes that are not valid UTF-8 are carried along where a
// function copies text, and are never white space, letters or digits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::text {

struct Message {
  std::string subject;
  std::string body;
  std::vector<std::string> trailers;

  friend bool operator==(const Message&, const Message&) = default;
};

// "3 files", "1 file": the letter s is added unless the count is 1.
std::string plural(std::uint64_t count, std::string_view word);
std::string plural_of(std::uint64_t count, std::string_view singular, std::string_view plural);

// "a", "a and b", "a, b and c"; an empty text for no names.
std::string and_list(std::span<const std::string_view> names);
std::string and_list(std::span<const std::string> names);

// All paths joined by ", ", or the first `largest` of them followed by
// " and N more" when there are more.
std::string file_list(std::span<const std::string_view> paths, std::size_t largest);
std::string file_list(std::span<const std::string> paths, std::size_t largest);

// How long ago a time (whole seconds since 1970) was: "just now",
// "5 minutes ago", "1 hour ago" ... "14 months ago". The first form reads
// the system clock; the second is told the time now, in milliseconds since
// 1970, so callers and tests can fix it.
std::string ago(std::int64_t when_seconds);
std::string ago(std::int64_t when_seconds, std::int64_t now_milliseconds);

// "1 KB", "1023 MB", "1.1 GB".
std::string file_size(std::uint64_t bytes);

// A lower-case ASCII name of at most 40 bytes made of a-z, 0-9 and single
// "-" between them; empty for a name without letters or digits.
std::string slug(std::string_view name);

// Words for a message from a path or an identifier: "alice/new-level" gives
// "New level".
std::string humanize(std::string_view text);

// The first character in upper case (full mapping: "ß" gives "SS").
std::string capitalize(std::string_view text);

Message split_message(std::string_view message);
Message split_body(std::string_view after_subject);
bool is_trailer(std::string_view line);

// The last `lines` lines after a line "…"; the text itself when it has no
// more lines than that.
std::string tail(std::string_view text, std::size_t lines);
std::string indent(std::string_view text);

// Every piece between separators, empty ones included: "a//b" split at
// "/" gives "a", "" and "b"; "" gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

std::string_view basename(std::string_view path);
std::string_view extname(std::string_view path);

bool is_space(char32_t c);

// One character read from UTF-8 at byte `at` (which must be inside the
// text). A byte that starts no valid sequence is read alone, as U+FFFD with
// `valid` false, so that every input can be walked to its end.
struct Utf8Char {
  char32_t c;
  std::size_t length;
  bool valid;
};
Utf8Char char_at(std::string_view text, std::size_t at);

// The full case mappings of one character: one to three characters, the
// character itself when it has none.
std::u32string lower_case_of(char32_t c);
std::u32string upper_case_of(char32_t c);
// The whole text in full lower case; bytes that are not UTF-8 are kept.
std::string lower(std::string_view text);
// The text with A to Z made a to z and every other byte as it is: for names
// of files, settings and protocol words, which compare letter case in ASCII
// only.
std::string ascii_lower(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without its control characters: every character below 32 but
// tab and line feed, and every one from 127 to 159, is dropped, so that a
// text from outside cannot move a terminal's cursor or recolour it; and
// every bidirectional control is written as its escape, so that it cannot
// turn the text shown around it either.
std::string plain(std::string_view text);
// The characters that change the direction in which the text around them
// is shown: U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
bool is_bidi_control(char32_t c);
// Adds the escape of a character, "\u{" and its code point in lower-case
// hexadecimal, then "}": how a message shows a character that would
// otherwise show as nothing, or disturb what is around it.
void append_escape(std::string& out, char32_t c);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_utf8(std::string_view bytes);
// The bytes as UTF-8, with U+FFFD for each byte that starts no valid sequence.
std::string utf8_lossy(std::string_view bytes);
// Adds the UTF-8 form of a code point of at most U+10FFFF.
void append_utf8(std::string& out, char32_t c);
std::string_view trim(std::string_view text);
// Without white space at its end only.
std::string_view trim_end(std::string_view text);

// The transliteration table of slug, for inspection: sorted code points, the
// replacements one after the other, and where each one ends.
struct SlugTable {
  std::span<const std::uint32_t> code_points;
  std::string_view replacements;
  std::span<const std::uint16_t> ends;
};
SlugTable slug_table();
std::optional<std::string_view> slug_replacement(char32_t c);

}  // namespace tarnel::text
