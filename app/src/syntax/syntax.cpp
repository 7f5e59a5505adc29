/*
 * Names a file's language from its extension, and cuts a text in that language into coloured byte
 * ranges. pieces() finds the language's row in a table built on first use and gives it to a
 * Scanner, which walks the text once from front to back. At each position next_step() tries the
 * rules in a fixed order; the first that matches decides the piece and where scanning goes on.
 * Between steps the scanner carries just that position and a flag for the start of a line. A block
 * comment or long string that is never closed runs to the end of the text.
 */
#include "app/syntax/syntax.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <utility>

#include "text/text.h"

namespace tarnel::app::syntax {
namespace {

enum class Mode { DataColon, DataEquals, Code };

struct Pair {
  std::string_view open;
  std::string_view close;
};

struct Language {
  std::string_view name;
  Mode mode;
  std::vector<std::string_view> line_comments;
  std::vector<Pair> block_comments;
  std::string_view quotes;
  std::vector<Pair> long_strings;
  std::unordered_set<std::string_view> keywords;
  std::unordered_set<std::string_view> builtins;
  bool long_brackets = false;
  bool directives = false;
};

std::unordered_set<std::string_view> words_of(std::string_view list) {
  std::unordered_set<std::string_view> words;
  for (std::string_view word : text::split(list, ' ')) {
    if (!word.empty()) words.insert(word);
  }
  return words;
}

const std::vector<Pair> kTripleQuotes = {{"\"\"\"", "\"\"\""}, {"'''", "'''"}};
constexpr std::string_view kDataBuiltins = "true false null";

std::vector<Language> make_languages() {
  std::vector<Language> all;
  auto add = [&all](Language language) { all.push_back(std::move(language)); };
  add({"toml", Mode::DataEquals, {"#", ";"}, {}, "\"'", kTripleQuotes, {}, words_of(kDataBuiltins)});
  add({"yaml", Mode::DataColon, {"#"}, {}, "\"'", {}, {}, words_of(kDataBuiltins)});
  // Code mode with no keywords is how quoted() knows JSON and marks its object keys as names.
  // Giving this row a keyword would turn them into plain strings.
  add({"json", Mode::Code, {"//"}, {{"/*", "*/"}}, "\"", {}, {}, words_of(kDataBuiltins)});
  add({"shell", Mode::Code, {"#"}, {}, "\"'", {},
       words_of("case do done elif else esac exit export fi for function if in local return set "
                "then until while"),
       words_of("true false")});
  // The single quote is left out because a lifetime such as 'a has no closing quote and would
  // colour the rest of its line as a string.
  add({"rust", Mode::Code, {"//"}, {{"/*", "*/"}}, "\"", {},
       words_of("as async await break const continue crate dyn else enum extern fn for if impl in "
                "let loop match mod move mut pub ref return static struct super trait type unsafe "
                "use where while"),
       words_of("true false self Self None Some Ok Err")});
  add({"javascript", Mode::Code, {"//"}, {{"/*", "*/"}}, "\"'", {{"`", "`"}},
       words_of("abstract as async await break case catch class const continue debugger declare "
                "default delete do else enum export extends finally for from function if "
                "implements import in instanceof interface let new of private protected public "
                "readonly return static super switch throw try type typeof var void while yield"),
       words_of("true false null undefined this NaN")});
  add({"python", Mode::Code, {"#"}, {}, "\"'", kTripleQuotes,
       words_of("and as assert async await break class continue def del elif else except finally "
                "for from global if import in is lambda match nonlocal not or pass raise return "
                "try while with yield"),
       words_of("True False None self")});
  add({"gdscript", Mode::Code, {"#"}, {}, "\"'", kTripleQuotes,
       words_of("and as assert await break breakpoint class class_name const continue elif else "
                "enum extends for func if in is match not or pass preload return signal static "
                "super var void when while yield"),
       words_of("true false null self PI TAU INF NAN")});
  add({"c", Mode::Code, {"//"}, {{"/*", "*/"}}, "\"'", {},
       words_of("alignas alignof auto bool break case catch cbuffer char class const constexpr "
                "continue default delete discard do double else enum explicit export extern final "
                "float for friend goto half if in inline inout int long mutable namespace new "
                "noexcept operator out override private protected public register return short "
                "signed sizeof static struct switch template throw try typedef typename uniform "
                "union unsigned using varying virtual void volatile while"),
       words_of("true false nullptr NULL this"), false, true});
  add({"c#", Mode::Code, {"//"}, {{"/*", "*/"}}, "\"'", {{"\"\"\"", "\"\"\""}},
       words_of("abstract as async await base bool break byte case catch char checked class const "
                "continue decimal default delegate do double else enum event explicit extern "
                "finally fixed float for foreach get goto if implicit in init int interface "
                "internal is lock long namespace new object operator out override params partial "
                "private protected public readonly record ref return sbyte sealed set short "
                "sizeof stackalloc static string struct switch throw try typeof uint ulong "
                "unchecked unsafe ushort using var virtual void volatile when where while yield"),
       words_of("true false null this"), false, true});
  add({"luau", Mode::Code, {"--"}, {}, "\"'`", {},
       words_of("and break continue do else elseif end export for function goto if in local not "
                "or repeat return then type typeof until while"),
       words_of("true false nil self"), true, false});
  return all;
}

// The table is made by the first call and never changes afterwards, so the pointer stays valid for
// the rest of the run. The name must match exactly, case included; an unknown one gives null.
const Language* find_language(std::string_view name) {
  static const std::vector<Language> languages = make_languages();
  for (const Language& language : languages) {
    if (language.name == name) return &language;
  }
  return nullptr;
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Every byte of a non-ASCII UTF-8 character is 128 or more, so such letters stay inside a word
// without being decoded.
bool is_word_byte(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_' || c >= 128; }
bool is_key_byte(unsigned char c) {
  return is_word_byte(c) || c == '-' || c == '.' || c == '/' || c == ' ';
}
bool is_trailing_space(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A continuation byte of UTF-8 is never where a character starts.
bool on_boundary(std::string_view text, std::size_t at) {
  // Continuation bytes have 10 as their top two bits: 0xA9 & 0xC0 is 0x80, so it is refused, while
  // the lead byte 0xC3 gives 0xC0 and passes. The end of the text counts as a boundary.
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// What one rule made: maybe a piece, and where scanning goes on.
struct Step {
  std::optional<Span> piece;
  // Must lie beyond the position the step began at, or run() would never finish.
  std::size_t next = 0;
  bool ends_line_start = false;  // the line-start flag goes false
};

class Scanner {
 public:
  Scanner(const Language& language, std::string_view text) : lang_(language), text_(text) {}

  std::vector<Span> run() {
    std::vector<Span> out;
    std::size_t p = 0;
    bool line_start = true;
    while (p < text_.size()) {
      const unsigned char c = byte(p);
      // The flag is worked out from the byte the step begins on: a newline sets it, spaces and
      // tabs keep it, anything else clears it. After a newline and two spaces it is therefore
      // still set at the '#' of "#if".
      bool next_line_start = c == '\n' || (line_start && (c == '\t' || c == ' '));
      Step step = next_step(p, line_start);
      if (step.piece) out.push_back(*step.piece);
      if (step.ends_line_start) next_line_start = false;
      p = step.next;
      line_start = next_line_start;
    }
    // Filtering at the end lets the rules ignore empty and ill-formed cases. A '1' followed by a
    // stray byte 0x80 would end inside a character and is dropped; so is the empty piece of a "[]"
    // header.
    std::erase_if(out, [this](const Span& span) {
      return span.start >= span.end || !on_boundary(text_, span.start) || !on_boundary(text_, span.end);
    });
    return out;
  }

 private:
  unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }
  bool has_at(std::size_t at, std::string_view what) const {
    return text_.substr(std::min(at, text_.size())).starts_with(what);
  }
  // The newline is left out of the range, so it gets a step of its own and sets the line-start
  // flag.
  std::size_t line_end(std::size_t from) const {
    std::size_t end = text_.find('\n', from);
    return end == std::string_view::npos ? text_.size() : end;
  }
  // The end of `closer` found at or after `from`, or the end of the text.
  std::size_t after_closer(std::size_t from, std::string_view closer) const {
    std::size_t found = text_.find(closer, from);
    return found == std::string_view::npos ? text_.size() : found + closer.size();
  }
  static Step piece(std::size_t start, std::size_t end, Piece kind) {
    return Step{Span{start, end, kind}, end, false};
  }

  Step next_step(std::size_t p, bool line_start) const {
    if (line_start && lang_.mode != Mode::Code) {
      if (auto key = data_key(p)) return *key;
    }
    // Tried before the line comments, because "--[[" also starts with "--". For "--[=[" at 0 the
    // level is 1 and the search for "]=]" starts at 0 + 4 + 1 = 5, just after the opener.
    if (lang_.long_brackets && has_at(p, "--")) {
      if (auto level = long_bracket_at(p + 2)) {
        return piece(p, after_closer(p + 4 + *level, long_closer(*level)), Piece::Comment);
      }
    }
    for (const Pair& block : lang_.block_comments) {
      if (has_at(p, block.open)) {
        return piece(p, after_closer(p + block.open.size(), block.close), Piece::Comment);
      }
    }
    if (lang_.directives && line_start && byte(p) == '#') {
      std::size_t end = p + 1;
      while (end < text_.size() && is_letter(byte(end))) ++end;
      return piece(p, end, Piece::Keyword);
    }
    for (std::string_view opener : lang_.line_comments) {
      if (has_at(p, opener)) return piece(p, line_end(p), Piece::Comment);
    }
    if (lang_.long_brackets) {
      if (auto level = long_bracket_at(p)) {
        return piece(p, after_closer(p + 2 + *level, long_closer(*level)), Piece::String);
      }
    }
    // Tried before the plain quotes, since a triple quote would otherwise be read as an empty
    // string followed by an opening quote.
    for (const Pair& literal : lang_.long_strings) {
      if (has_at(p, literal.open)) return piece(p, long_string_end(p + literal.open.size(), literal.close), Piece::String);
    }
    if (lang_.quotes.find(static_cast<char>(byte(p))) != std::string_view::npos) return quoted(p);
    if (is_digit(byte(p))) return number(p);
    if (starts_word(p)) return word(p);
    return Step{std::nullopt, p + 1, false};
  }

  // A YAML or TOML key, or a TOML table header, at the start of a line.
  std::optional<Step> data_key(std::size_t p) const {
    const std::size_t end_of_line = line_end(p);
    const std::string_view line = text_.substr(p, end_of_line - p);
    if (lang_.mode == Mode::DataEquals && byte(p) == '[') {
      // The search starts at 1 to pass the opening bracket. "[node name=1]" gives "node", and
      // "[[bin]]" gives "[bin", since the second bracket is no stop.
      std::size_t stop = line.find_first_of(" ]", 1);
      std::size_t end = stop == std::string_view::npos ? end_of_line : p + stop;
      Step step = piece(p + 1, end, Piece::Keyword);
      step.ends_line_start = true;
      return step;
    }
    std::size_t start = p;
    auto skippable = [this](unsigned char c) {
      return c == ' ' || c == '\t' || (lang_.mode == Mode::DataColon && c == '-');
    };
    while (start < end_of_line && skippable(byte(start))) ++start;
    // In the YAML line "  - name: x" the skipped blanks and dash put start at 4, the key bytes end
    // at 8 on the ':', and a space follows it, so [4, 8) becomes a Name. In the TOML line "key =
    // 1" the run takes in the blank and ends at 4, and trimming brings the piece back to [0, 3).
    std::size_t run_end = start;
    while (run_end < end_of_line && is_key_byte(byte(run_end))) ++run_end;
    std::size_t trimmed = run_end;
    while (trimmed > start && is_trailing_space(byte(trimmed - 1))) --trimmed;
    const char separator = lang_.mode == Mode::DataColon ? ':' : '=';
    if (run_end >= end_of_line || text_[run_end] != separator || trimmed == start) return std::nullopt;
    // In YAML a space or the end of the line must follow the colon, which keeps "a:b" from being
    // read as a key.
    if (lang_.mode == Mode::DataColon && run_end + 1 < end_of_line && byte(run_end + 1) != ' ') {
      return std::nullopt;
    }
    return Step{Span{start, trimmed, Piece::Name}, run_end, true};
  }

  // The number of "=" of a long bracket opening at `at`.
  std::optional<std::size_t> long_bracket_at(std::size_t at) const {
    // Level 0, for "[[", is a valid answer, so callers test the optional and not the number. A '['
    // with no second bracket after its "=" signs gives nothing.
    if (!has_at(at, "[")) return std::nullopt;
    std::size_t level = 0;
    while (at + 1 + level < text_.size() && text_[at + 1 + level] == '=') ++level;
    if (!has_at(at + 1 + level, "[")) return std::nullopt;
    return level;
  }
  static std::string long_closer(std::size_t level) { return "]" + std::string(level, '=') + "]"; }

  // Unlike after_closer(), this honours backslashes: an escaped closer does not end the string. A
  // backslash as the last byte takes q past the end, which stops the loop.
  std::size_t long_string_end(std::size_t from, std::string_view closer) const {
    std::size_t q = from;
    while (q < text_.size()) {
      if (byte(q) == '\\') {
        q += 2;
      } else if (has_at(q, closer)) {
        return q + closer.size();
      } else {
        ++q;
      }
    }
    return text_.size();
  }

  // Ends after the matching quote, before a newline, or at the end of the text. A backslash skips
  // the byte after it, so an escaped quote does not close the string and an escaped newline lets
  // it go on to the next line.
  Step quoted(std::size_t p) const {
    const unsigned char quote = byte(p);
    std::size_t q = p + 1;
    std::size_t end = text_.size();
    while (q < text_.size()) {
      if (byte(q) == '\\') {
        q += 2;
      } else if (byte(q) == '\n') {
        end = q;
        break;
      } else if (byte(q) == quote) {
        end = q + 1;
        break;
      } else {
        ++q;
      }
    }
    end = std::min(end, text_.size());
    Piece kind = Piece::String;
    // Of the languages in the table this holds for JSON alone. In {"a" : 1} the space is passed,
    // the ':' found, and "a" becomes a Name; a string used as a value stays a String.
    if (lang_.mode == Mode::Code && lang_.keywords.empty()) {
      std::size_t after = end;
      while (after < text_.size() && text_[after] == ' ') ++after;
      if (after < text_.size() && text_[after] == ':') kind = Piece::Name;
    }
    return piece(p, end, kind);
  }

  Step number(std::size_t p) const {
    std::size_t end = p;
    while (end < text_.size()) {
      const unsigned char c = byte(end);
      const bool dot_before_digit = c == '.' && end + 1 < text_.size() && is_digit(byte(end + 1));
      // Letters and underscores are taken in, so 0xFF, 1_000 and 1.5f are one piece each. A dot
      // counts only when a digit follows it: "1..2" gives 1 and 2 apart.
      if (!(is_letter(c) || is_digit(c) || c == '_' || dot_before_digit)) break;
      ++end;
    }
    return piece(p, end, Piece::Number);
  }

  bool starts_word(std::size_t p) const {
    const unsigned char c = byte(p);
    if (is_letter(c) || c == '_' || c >= 128) return true;
    return c == '@' && !lang_.keywords.empty() && p + 1 < text_.size() && is_letter(byte(p + 1));
  }

  Step word(std::size_t p) const {
    std::size_t end = p + 1;
    while (end < text_.size() && is_word_byte(byte(end))) ++end;
    const std::string_view word = text_.substr(p, end - p);
    std::optional<Piece> kind;
    // Keywords are tested first, so "if(" is a keyword and not a call.
    if (byte(p) == '@' || lang_.keywords.contains(word)) {
      kind = Piece::Keyword;
    } else if (lang_.builtins.contains(word)) {
      kind = Piece::Builtin;
    } else if (lang_.mode == Mode::Code && end < text_.size() && text_[end] == '(') {
      kind = Piece::Name;
    }
    if (!kind) return Step{std::nullopt, end, false};
    return piece(p, end, *kind);
  }

  const Language& lang_;
  std::string_view text_;
};

struct Extensions {
  std::string_view language;
  std::string_view list;
};

// Languages must be spelled as in make_languages(), or pieces() finds no rules for them.
// Extensions are written in lower case, because language() lowers the path's own before comparing.
constexpr std::array<Extensions, 11> kExtensions = {{
    {"c", "c h m cc mm cpp cxx hpp hxx inl usf ush hlsl glsl vert frag wgsl cginc shader compute gdshader gdshaderinc"},
    {"c#", "cs"},
    {"python", "py"},
    {"javascript", "js ts jsx mjs cjs tsx"},
    {"rust", "rs"},
    {"shell", "sh zsh bash"},
    {"gdscript", "gd"},
    {"luau", "lua luau"},
    {"json", "json jsonc asmdef asmref uplugin uproject"},
    {"yaml", "yml yaml mat meta anim unity asset prefab controller"},
    {"toml", "ini cfg toml tscn tres godot import"},
}};

}  // namespace

std::optional<std::string_view> language(std::string_view path) {
  std::string_view extension = text::extname(path);
  while (extension.starts_with('.')) extension.remove_prefix(1);
  // Eleven is the length of the longest extension listed, "gdshaderinc"; a longer one added to the
  // table would need this limit raised.
  if (extension.empty() || extension.size() > 11) return std::nullopt;
  std::string lower(extension);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const Extensions& entry : kExtensions) {
    for (std::string_view known : text::split(entry.list, ' ')) {
      // The view returned points into the table and not into `path`, so it may outlive the path.
      if (known == lower) return entry.language;
    }
  }
  return std::nullopt;
}

std::vector<Span> pieces(std::string_view language, std::string_view text) {
  const Language* rules = find_language(language);
  if (!rules || text.empty()) return {};
  return Scanner(*rules, text).run();
}

}  // namespace tarnel::app::syntax
