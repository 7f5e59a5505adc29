/*
 * Pins down how Json reads text, prints it and gives access to its values. The parse tests compare
 * whole error messages with their positions, and the decoded strings and numbers. The print tests
 * check compact and indented output and parse much of it again, so reader and printer are held to
 * each other. The corpus tests at the end run over a shared folder of sample files, whose name
 * prefixes say whether a file must parse, must be refused or is left to the parser. A table
 * records the outcome expected for that last group.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/test_data.h"
#include "text/text.h"

namespace tarnel {
namespace {

// Text that parses by mistake comes back as "parsed: " and the value, which matches no expected
// message, so the failure shows what the parser made of it.
std::string parse_error(std::string_view text) {
  auto parsed = Json::parse(text);
  if (parsed) return "parsed: " + parsed->to_string();
  return parsed.error();
}

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller gets a null Json and goes on, so callers that read through a pointer must test
// it first.
Json parse_ok(std::string_view text) {
  auto parsed = Json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed ? *parsed : Json();
}

// With a count of 2 and "1" inside, this gives [[1]]; with nothing inside, the innermost array is
// empty.
std::string nested_arrays(std::size_t count, std::string_view inner) {
  return std::string(count, '[') + std::string(inner) + std::string(count, ']');
}

TEST(JsonParse, ErrorsNameTheMessageLineAndColumn) {
  // The text is a std::string, not a C string, so that the last case can hold a zero byte. Cut at
  // that byte, it would be a plain 1 and would parse.
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "Unexpected end of the text at line 1, column 1"},
      {"  \t", "Unexpected end of the text at line 1, column 4"},
      {"\n", "Unexpected end of the text at line 2, column 1"},
      {"\xEF\xBB\xBF{}", "Unexpected character at line 1, column 1"},
      {"\f1", "Unexpected character at line 1, column 1"},
      {"tru", "Unexpected character at line 1, column 1"},
      {"[nul]", "Unexpected character at line 1, column 2"},
      {"truex", "Unexpected text after the value at line 1, column 5"},
      {"01", "Unexpected text after the value at line 1, column 2"},
      {"-", "Expected a digit at line 1, column 2"},
      {"-a", "Expected a digit at line 1, column 2"},
      {"1.", "Expected a digit at line 1, column 3"},
      {"1.e5", "Expected a digit at line 1, column 3"},
      {"1e+", "Expected a digit at line 1, column 4"},
      {"1E", "Expected a digit at line 1, column 3"},
      {"+1", "Unexpected character at line 1, column 1"},
      {".5", "Unexpected character at line 1, column 1"},
      {"[1,]", "Unexpected character at line 1, column 4"},
      {"[1 2]", "Expected , or ] at line 1, column 4"},
      {"[1", "Expected , or ] at line 1, column 3"},
      {"{\"a\":1,}", "Expected a key in quotes at line 1, column 8"},
      {"{a:1}", "Expected a key in quotes at line 1, column 2"},
      {"{\"a\" 1}", "Expected : after a key at line 1, column 6"},
      {"{\"a\":1 \"b\":2}", "Expected , or } at line 1, column 8"},
      {"{\"a\":1", "Expected , or } at line 1, column 7"},
      {"{\"a\":", "Unexpected end of the text at line 1, column 6"},
      {"\"abc", "Unterminated string at line 1, column 5"},
      {"\"abc\\", "Unterminated string at line 1, column 6"},
      {"\"a\\x\"", "Bad escape in a string at line 1, column 4"},
      {"\"\\u12\"", "Bad \\u escape at line 1, column 4"},
      {"\"\\u12G4\"", "Bad \\u escape at line 1, column 4"},
      {"\"\\uD800\\u12\"", "Bad \\u escape at line 1, column 10"},
      {"\"a\tb\"", "Bad control character in a string at line 1, column 3"},
      {"[\n  \"x\",\r\n  tru]", "Unexpected character at line 3, column 3"},
      {"\"\xC3\xA9\"x", "Unexpected text after the value at line 1, column 5"},
      {"\"\xFF\"", "Bad UTF-8 in a string at line 1, column 2"},
      {"\"a\xED\xA0\x80\"", "Bad UTF-8 in a string at line 1, column 3"},
      {"\"\xC0\xAF\"", "Bad UTF-8 in a string at line 1, column 2"},
      {"\"\xE2\x82\"", "Bad UTF-8 in a string at line 1, column 2"},
      {std::string("1\0", 2), "Unexpected text after the value at line 1, column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// The limit is on how many arrays or objects enclose a value. A 1 inside 256 arrays passes and
// inside 257 fails. With nothing inside, 257 arrays still pass, because the innermost one is
// itself enclosed by only 256.
TEST(JsonParse, DepthLimitCountsEnclosingArrays) {
  EXPECT_TRUE(Json::parse(nested_arrays(256, "1")).has_value());
  EXPECT_EQ(parse_error(nested_arrays(257, "1")), "Nested too deeply at line 1, column 258");
  EXPECT_TRUE(Json::parse(nested_arrays(257, "")).has_value());
  EXPECT_EQ(parse_error(nested_arrays(258, "")), "Nested too deeply at line 1, column 258");
  // The depth test comes before the end of the text.
  EXPECT_EQ(parse_error(std::string(257, '[')), "Nested too deeply at line 1, column 258");
  // Objects count towards the same limit. Each opening is five bytes long, so 257 of them fill
  // 1285 columns and the refused 1 stands at 1286. The objects are never closed, but the depth
  // error comes first.
  std::string objects;
  for (int i = 0; i < 257; ++i) objects += "{\"k\":";
  EXPECT_EQ(parse_error(objects + "1"), "Nested too deeply at line 1, column 1286");
}

// The later value wins but the key keeps its first place, so a stays ahead of b. Only parsing
// merges keys this way; Json::obj keeps both entries.
TEST(JsonParse, RepeatedKeyReplacesTheValueInItsPlace) {
  Json value = parse_ok(R"({"a":1,"b":2,"a":3})");
  ASSERT_NE(value.if_object(), nullptr);
  EXPECT_EQ(value.if_object()->size(), 2u);
  EXPECT_EQ(value.to_string(), R"({"a":3,"b":2})");
}

TEST(JsonParse, EscapesAndSurrogates) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // A high and a low surrogate escape join into one four-byte character. A half without its
  // partner becomes U+FFFD, and what follows it is still read by itself: the A after a lone half
  // survives, and of two high halves the second still pairs with the low one. The literal before
  // "A" is split because A is a hex digit and would otherwise be taken into the \x escape.
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D")", "\xEF\xBF\xBD"},
      {R"("\uD83D\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\uDE00")", "\xEF\xBF\xBD"},
      {R"("\uD83D\uD83D\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"\x7F\xE2\x80\xA8\xF4\x8F\xBF\xBF\"", "\x7F\xE2\x80\xA8\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    Json value = parse_ok(c.text);
    EXPECT_EQ(value.as_str(), c.decoded) << c.text;
  }
}

// A number is held as its source text and not as a double, which would turn 1.50 into 1.5 and lose
// digits of the 30-digit integer. Printing must give back the same characters, alone or inside an
// array.
TEST(JsonParse, NumbersKeepTheirText) {
  for (std::string_view text : {"1.50", "-0", "1E5", "0.0e-0", "123456789012345678901234567890",
                                "-1.5E+300"}) {
    Json value = parse_ok(text);
    ASSERT_NE(value.if_number(), nullptr);
    EXPECT_EQ(value.if_number()->text, text);
    EXPECT_EQ(value.to_string(), text);
  }
  EXPECT_EQ(parse_ok("[1.50,-0,1E5]").to_string(), "[1.50,-0,1E5]");
}

TEST(JsonParse, AnyValueStandsAtTheTop) {
  EXPECT_EQ(parse_ok(" null ").kind(), Json::Kind::Null);
  // The pointer is tested before it is read, so a value of the wrong kind fails the check instead
  // of crashing the test.
  EXPECT_EQ(parse_ok("true").if_bool() != nullptr && *parse_ok("true").if_bool(), true);
  EXPECT_EQ(parse_ok("\r\n\t\"x\" ").as_str(), "x");
  EXPECT_EQ(parse_ok("[ ]").kind(), Json::Kind::Array);
  EXPECT_EQ(parse_ok("{ }").kind(), Json::Kind::Object);
}

TEST(JsonPrint, CompactStringsEscapeOnlyWhatTheyMust) {
  struct Case {
    std::string text;
    std::string printed;
  };
  // Quotes, backslashes and control characters below 0x20 are escaped, with the short form where
  // JSON has one and lower-case hex digits otherwise. The slash, DEL, U+2028 and accented letters
  // are printed as they are.
  const Case cases[] = {
      {std::string("\0", 1), R"("\u0000")"},
      {"\x1F", R"("\u001f")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\"\\/", R"("\"\\/")"},
      {"\x7F\xE2\x80\xA8\xC3\xA9", "\"\x7F\xE2\x80\xA8\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::str(c.text).to_string(), c.printed);
    EXPECT_EQ(parse_ok(c.printed).as_str(), c.text);
  }
}

// A string made from outside bytes (a path from old history, a name from a
// peer) may not be UTF-8; each byte that starts no valid sequence is printed
// as U+FFFD, in keys and values alike, so every printed document reads back.
TEST(JsonPrint, BytesThatAreNotUtf8PrintAsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string bytes;
    std::string printed;
  };
  // The number of replacement characters follows the bytes, not the broken sequences: the three
  // bytes of an encoded surrogate give three. In the last case the quote and line feed after the
  // bad byte are still escaped and the valid accented letter is kept.
  const Case cases[] = {
      {"Latin-1", "caf\xE9", "\"caf" + r + "\""},
      {"cut short", "\xE2\x82", "\"" + r + r + "\""},
      {"overlong", "\xC0\xAF", "\"" + r + r + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
      {"lone continuation among escapes", "\x80\"\n\xC3\xA9", "\"" + r + "\\\"\\n\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    const Json value = Json::obj({{c.bytes, Json::array({Json::str(c.bytes)})}});
    EXPECT_EQ(value.to_string(), "{" + c.printed + ":[" + c.printed + "]}") << c.what;
    // The original bytes cannot come back from U+FFFD, so the parsed document is compared with one
    // built from the lossy text. This also holds the printer and utf8_lossy to the same
    // replacements.
    const std::string text = text::utf8_lossy(c.bytes);
    const Json read_back = Json::obj({{text, Json::array({Json::str(text)})}});
    EXPECT_EQ(parse_ok(value.to_string()), read_back) << c.what;
    EXPECT_EQ(parse_ok(value.pretty("\t")), read_back) << c.what;
  }
}

// The indent string is repeated once per level, and only the pretty form puts a space after the
// colon. Empty arrays and objects stay closed on one line at any depth shown here.
TEST(JsonPrint, PrettyPutsEachItemOnItsOwnLine) {
  Json value = parse_ok(R"({"a": [1, 2], "b": {}})");
  EXPECT_EQ(value.pretty("\t"), "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t],\n\t\"b\": {}\n}");
  EXPECT_EQ(value.to_string(), R"({"a":[1,2],"b":{}})");
  EXPECT_EQ(parse_ok("[[],{},[[]]]").pretty("\t"), "[\n\t[],\n\t{},\n\t[\n\t\t[]\n\t]\n]");
  EXPECT_EQ(parse_ok("\"x\"").pretty("\t"), "\"x\"");
  EXPECT_EQ(parse_ok("{}").pretty("\t"), "{}");
}

TEST(JsonPrint, DisplayIgnoresWidthAndFill) {
  std::ostringstream out;
  // The printed text is 8 characters long, so a printer that honoured the width would add 22
  // asterisks.
  out.width(30);
  out.fill('*');
  out << parse_ok("[1,true]");
  EXPECT_EQ(out.str(), "[1,true]");
}

TEST(JsonValue, AsI64TakesOnlyWholeNumbersInRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The two ends of the 64-bit range are accepted and the next integer beyond each is not. The
  // form of the text decides, not its value: 1.0 and 1e3 are whole numbers but give nothing,
  // because they are written with a fraction or an exponent.
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0", 0},
      {"-0", 0},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ok(c.text).as_i64(), c.value) << c.text;
  // Json::number can hold text that the parser would refuse, such as a leading plus. as_i64 reads
  // past that sign but needs a digit after it, and a string of digits is not taken for a number.
  EXPECT_EQ(Json::number("+42").as_i64(), 42);
  EXPECT_EQ(Json::number("+").as_i64(), std::nullopt);
  EXPECT_EQ(Json::str("42").as_i64(), std::nullopt);
}

TEST(JsonValue, ConstructorsGetAndSet) {
  // The key n is given twice on purpose: both entries are kept and printed, and get returns the
  // first, so 0 and not null. The large value is the greatest 64-bit size_t, which must print
  // without turning negative or being rounded.
  Json value = Json::obj({{"n", Json(std::size_t{0})},
                          {"big", Json(std::size_t{18446744073709551615u})},
                          {"s", "text"},
                          {"b", Json(false)},
                          {"n", Json()}});
  EXPECT_EQ(value.to_string(),
            R"({"n":0,"big":18446744073709551615,"s":"text","b":false,"n":null})");
  ASSERT_NE(value.get("n"), nullptr);
  EXPECT_EQ(value.get("n")->to_string(), "0");
  EXPECT_EQ(value.get("N"), nullptr);
  EXPECT_EQ(value.get("s")->as_str(), "text");
  EXPECT_EQ(value.get("b")->as_str(), std::nullopt);

  // Setting a key that exists changes the value where it stands; a new key goes to the end.
  value.set("s", Json::str("new"));
  value.set("added", Json::array({Json(true)}));
  EXPECT_EQ(value.to_string(),
            R"({"n":0,"big":18446744073709551615,"s":"new","b":false,"n":null,"added":[true]})");

  // On a value that is not an object, set changes nothing and get finds nothing, without an error.
  Json array = Json::array();
  array.set("x", Json(true));
  EXPECT_EQ(array.to_string(), "[]");
  EXPECT_EQ(Json().get("x"), nullptr);
  EXPECT_EQ(Json::obj({}).to_string(), "{}");
}

// What this parser does with the corpus files whose handling JSON leaves
// open: numbers out of any binary range are kept; lone surrogate escapes
// become U+FFFD; bytes that are not UTF-8, a byte-order mark and too deep
// nesting are refused.
const std::map<std::string, std::string>& implementation_choices() {
  // An empty text means that the file must parse. Any other text is the error message up to its
  // position, so a file refused for a different reason fails the test.
  static const std::map<std::string, std::string> choices = {
      {"i_number_double_huge_neg_exp.json", ""},
      {"i_number_huge_exp.json", ""},
      {"i_number_neg_int_huge_exp.json", ""},
      {"i_number_pos_double_huge_exp.json", ""},
      {"i_number_real_neg_overflow.json", ""},
      {"i_number_real_pos_overflow.json", ""},
      {"i_number_real_underflow.json", ""},
      {"i_number_too_big_neg_int.json", ""},
      {"i_number_too_big_pos_int.json", ""},
      {"i_number_very_big_negative_int.json", ""},
      {"i_object_key_lone_2nd_surrogate.json", ""},
      {"i_string_1st_surrogate_but_2nd_missing.json", ""},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", ""},
      {"i_string_incomplete_surrogate_and_escape_valid.json", ""},
      {"i_string_incomplete_surrogate_pair.json", ""},
      {"i_string_incomplete_surrogates_escape_valid.json", ""},
      {"i_string_invalid_lonely_surrogate.json", ""},
      {"i_string_invalid_surrogate.json", ""},
      {"i_string_inverted_surrogates_U+1D11E.json", ""},
      {"i_string_lone_second_surrogate.json", ""},
      {"i_string_UTF-16LE_with_BOM.json", "Unexpected character"},
      {"i_string_utf16BE_no_BOM.json", "Unexpected character"},
      {"i_string_utf16LE_no_BOM.json", "Unexpected character"},
      {"i_structure_UTF-8_BOM_empty_object.json", "Unexpected character"},
      {"i_structure_500_nested_arrays.json", "Nested too deeply"},
      {"i_string_UTF-8_invalid_sequence.json", "Bad UTF-8 in a string"},
      {"i_string_UTF8_surrogate_U+D800.json", "Bad UTF-8 in a string"},
      {"i_string_invalid_utf-8.json", "Bad UTF-8 in a string"},
      {"i_string_iso_latin_1.json", "Bad UTF-8 in a string"},
      {"i_string_lone_utf8_continuation_byte.json", "Bad UTF-8 in a string"},
      {"i_string_not_in_unicode_range.json", "Bad UTF-8 in a string"},
      {"i_string_overlong_sequence_2_bytes.json", "Bad UTF-8 in a string"},
      {"i_string_overlong_sequence_6_bytes.json", "Bad UTF-8 in a string"},
      {"i_string_overlong_sequence_6_bytes_null.json", "Bad UTF-8 in a string"},
      {"i_string_truncated-utf-8.json", "Bad UTF-8 in a string"},
  };
  return choices;
}

// Compact text must parse to an equal value and print again byte for byte the same; the pretty
// form must parse to that value too. A failed ASSERT leaves only this helper, and the calling test
// goes on with its next file.
void expect_round_trip(const Json& value, const std::string& name) {
  std::string compact = value.to_string();
  auto again = Json::parse(compact);
  ASSERT_TRUE(again.has_value()) << name << ": " << again.error();
  EXPECT_EQ(*again, value) << name;
  EXPECT_EQ(again->to_string(), compact) << name;
  auto from_pretty = Json::parse(value.pretty("\t"));
  ASSERT_TRUE(from_pretty.has_value()) << name;
  EXPECT_EQ(*from_pretty, value) << name;
}

TEST(JsonCorpus, EveryFileIsHandledAsChosen) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "json-test-suite/test_parsing");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // A directory is listed in no fixed order, so sorting makes the failures come in the same order
  // on each run.
  std::sort(files.begin(), files.end());
  // Guards against an empty or partly copied folder, with which the loop below would pass having
  // checked little or nothing.
  ASSERT_GT(files.size(), 300u);
  std::size_t implementation_files = 0;
  for (const auto& path : files) {
    std::string name = path.filename().string();
    auto parsed = Json::parse(testing::read_file_text(path));
    if (name.starts_with("y_")) {
      ASSERT_TRUE(parsed.has_value()) << name << ": " << parsed.error();
      expect_round_trip(*parsed, name);
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed.has_value()) << name << " parsed as " << parsed->to_string();
    } else if (name.starts_with("i_")) {
      ++implementation_files;
      auto choice = implementation_choices().find(name);
      // A corpus file with no entry in the table stops the test, so a new open case needs a
      // decision before it can pass. Both iterators come from the same static map, which makes
      // comparing them valid.
      ASSERT_NE(choice, implementation_choices().end()) << "no choice recorded for " << name;
      if (choice->second.empty()) {
        ASSERT_TRUE(parsed.has_value()) << name << ": " << parsed.error();
        expect_round_trip(*parsed, name);
      } else {
        ASSERT_FALSE(parsed.has_value()) << name;
        // With " at line " added, the recorded text must be the whole message before the position
        // and not just the start of a longer one.
        EXPECT_TRUE(parsed.error().starts_with(choice->second + " at line ")) << name << ": "
                                                                              << parsed.error();
      }
    }
  }
  // The lookup above shows that each open file has an entry; equal counts show the reverse, so an
  // entry whose file is gone or renamed fails here.
  EXPECT_EQ(implementation_files, implementation_choices().size());
}

// Every file of the corpus, taken whole as a string's bytes (UTF-16, Latin-1,
// broken sequences and all), prints as a document that reads back.
TEST(JsonCorpus, EveryFileAsAStringPrintsAndReadsBack) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "json-test-suite/test_parsing");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = testing::read_file_text(entry.path());
    // The file's content is not parsed as JSON here but wrapped as one string value, so even files
    // that the parser must refuse have to print as a valid document.
    auto parsed = Json::parse(Json::str(bytes).to_string());
    ASSERT_TRUE(parsed.has_value()) << entry.path().filename() << ": " << parsed.error();
    EXPECT_EQ(parsed->as_str(), text::utf8_lossy(bytes)) << entry.path().filename();
  }
}

}  // namespace
}  // namespace tarnel
