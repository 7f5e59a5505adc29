#include "app/syntax/syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::app::syntax {
namespace {

// A piece written as the text it covers and its kind, so that a failing
// case reads as the source it came from.
struct Seen {
  std::string text;
  Piece kind;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "{\"" << seen.text << "\", " << static_cast<int>(seen.kind) << "}";
}

std::vector<Seen> seen(std::string_view language, std::string_view text) {
  std::vector<Seen> out;
  for (const Span& span : pieces(language, text)) {
    out.push_back({std::string(text.substr(span.start, span.end - span.start)), span.kind});
  }
  return out;
}

constexpr Piece C = Piece::Comment, S = Piece::String, N = Piece::Number, K = Piece::Keyword,
                B = Piece::Builtin, Nm = Piece::Name;

TEST(Language, FollowsTheExtensionWhateverItsCase) {
  struct Case {
    const char* path;
    std::optional<std::string_view> language;
  };
  const Case cases[] = {
      {"Shaders/Shader.HLSL", "c"},
      {"a/b.gdshaderinc", "c"},
      {"Player.cs", "c#"},
      {"main.tsx", "javascript"},
      {"Assets/Door.prefab", "yaml"},
      {"project.godot", "toml"},
      {"level.tscn", "toml"},
      {"Game.uproject", "json"},
      {"init.luau", "luau"},
      {"Makefile", std::nullopt},
      {".gitignore", std::nullopt},
      {"notes.txt", std::nullopt},
      {"x.abcdefghijk", std::nullopt},   // 11 bytes, unknown
      {"x.gdshaderincx", std::nullopt},  // 12 bytes: never looked up
      {"dir.py/file", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(language(c.path), c.language) << c.path;
  }
}

TEST(Pieces, MarkEachLanguagesRules) {
  struct Case {
    const char* language;
    const char* text;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      // Data keys.
      {"yaml", "  - name: Lamp\n", {{"name", Nm}}},
      {"yaml", "a:b\n", {}},
      {"yaml", "time: 12:30", {{"time", Nm}, {"12", N}, {"30", N}}},
      {"yaml", "key:\nother key : true", {{"key", Nm}, {"other key", Nm}, {"true", B}}},
      {"yaml", "m_Name: x # note", {{"m_Name", Nm}, {"# note", C}}},
      {"yaml", "x: @y", {{"x", Nm}}},  // no keywords: "@" is plain
      {"toml", "[server]\nport = 80", {{"server", K}, {"port", Nm}, {"80", N}}},
      {"toml", "[]\n", {}},
      {"toml", "[a.b c]", {{"a.b", K}}},
      {"toml", "name = \"x\" ; why", {{"name", Nm}, {"\"x\"", S}, {"; why", C}}},
      {"toml", "text = '''a\nb'''", {{"text", Nm}, {"'''a\nb'''", S}}},
      // JSON keys and values.
      {"json", "{\"a\" : 1, \"b\": \"c\", \"d\": [true, false, null]}",
       {{"\"a\"", Nm}, {"1", N}, {"\"b\"", Nm}, {"\"c\"", S}, {"\"d\"", Nm}, {"true", B}, {"false", B}, {"null", B}}},
      {"json", "\"a\"\t: 1", {{"\"a\"", S}, {"1", N}}},  // only spaces are skipped
      // Directives, at the start of a line only.
      {"c", "  #include <a.h>\nint x = y # z;",
       {{"#include", K}, {"int", K}}},
      {"c", "#\n", {{"#", K}}},
      {"c#", "#region Doors\nvar s = \"\"\"raw\"\"\";", {{"#region", K}, {"var", K}, {"\"\"\"raw\"\"\"", S}}},
      // Lua long brackets.
      {"luau", "--[==[ a\n]] b ]==] x", {{"--[==[ a\n]] b ]==]", C}}},
      {"luau", "--[[ open", {{"--[[ open", C}}},
      {"luau", "s = [[a]] -- c", {{"[[a]]", S}, {"-- c", C}}},
      {"luau", "local t = `x` .. nil", {{"local", K}, {"`x`", S}, {"nil", B}}},
      // Unclosed literals.
      {"python", "s = 'abc\nprint (x)", {{"'abc", S}}},
      {"c", "/* open\nx", {{"/* open\nx", C}}},
      {"python", "\"\"\"open\n", {{"\"\"\"open\n", S}}},
      {"javascript", "`a\\`b", {{"`a\\`b", S}}},
      {"rust", "\"a\\\"b\" c", {{"\"a\\\"b\"", S}}},
      // Numbers.
      {"c", "1.5e3 1..2 0x1F_FF", {{"1.5e3", N}, {"1", N}, {"2", N}, {"0x1F_FF", N}}},
      // Words.
      {"python", "@property\ndef f(self): print (x)", {{"@property", K}, {"def", K}, {"f", Nm}, {"self", B}}},
      {"rust", "fn main() { Some(x) }", {{"fn", K}, {"main", Nm}, {"Some", B}}},
      {"gdscript", "func _ready():\n\tprint(PI)", {{"func", K}, {"_ready", Nm}, {"print", Nm}, {"PI", B}}},
      {"shell", "if true; then echo \"$x\"; fi # done",
       {{"if", K}, {"true", B}, {"then", K}, {"\"$x\"", S}, {"fi", K}, {"# done", C}}},
      {"yaml", "f(x)", {}},  // no names for calls outside code
      // Bytes of 128 or more are word bytes; pieces stay on character boundaries.
      {"javascript", "caf\xc3\xa9(1)", {{"caf\xc3\xa9", Nm}, {"1", N}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seen(c.language, c.text), c.expected) << c.language << ": " << c.text;
  }
}

TEST(Pieces, UnknownLanguageOrEmptyTextGivesNone) {
  EXPECT_TRUE(pieces("cobol", "MOVE 1 TO X").empty());
  EXPECT_TRUE(pieces("c", "").empty());
}

TEST(Pieces, DropPiecesCuttingACharacter) {
  // A number that stops before a stray continuation byte would end inside
  // a character of a text that is not UTF-8.
  EXPECT_TRUE(pieces("c", "1\x82").empty());
  EXPECT_EQ(pieces("c", "1\xc3\xa9").size(), 1u) << "a whole character after it is fine";
  // Arbitrary bytes never make overlapping or backward pieces.
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 131 + 7) % 256));
  for (std::string_view lang : {"c", "luau", "toml", "yaml", "json", "python"}) {
    std::size_t last = 0;
    for (const Span& span : pieces(lang, noise)) {
      EXPECT_LE(last, span.start) << lang;
      EXPECT_LT(span.start, span.end) << lang;
      EXPECT_LE(span.end, noise.size()) << lang;
      last = span.end;
    }
  }
}

}  // namespace
}  // namespace tarnel::app::syntax
