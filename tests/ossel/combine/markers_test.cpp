// Marker lines of a hosted game's clash files, and which files count as text.
#include "ossel/combine/markers.h"

#include <gtest/gtest.h>

#include <string>

#include "ossel/combine/folder_copy.h"

namespace tarnel::ossel::combine {
namespace {

// Feeds literal texts to the marker and text checks, going from a single line to a scan of a whole
// text, then to its split into plain and clashing pieces, and last to what counts as text at all.
// No test here needs a store or a game's handle.
TEST(MarkerLines, OneLineIsAMarkerOnlyWhenItsSevenBytesStandAloneOrBeforeASpace) {
  const struct {
    std::string_view line;
    char marker;
    bool is_marker;
  } cases[] = {
      {"<<<<<<<", '<', true},
      {"<<<<<<<\n", '<', true},
      {"<<<<<<<\r\n", '<', true},
      {"<<<<<<< yours\n", '<', true},
      {"<<<<<<< \n", '<', true},
      {"=======\n", '=', true},
      {">>>>>>> theirs\r\n", '>', true},
      {"<<<<<<<yours\n", '<', false},
      {"========\n", '=', false},
      {"<<<<<<\n", '<', false},
      {"<<<<<<<\r\r\n", '<', false},
      {" <<<<<<<\n", '<', false},
      {"<<<<<<<\n", '>', false},
      {"", '<', false},
  };
  // After the seven bytes may come the end, a space, or one line ending. A second carriage return
  // or an eighth equals sign makes the line ordinary text.
  for (const auto& c : cases) EXPECT_EQ(is_marker_line(c.line, c.marker), c.is_marker) << c.line;
}

TEST(MarkerLines, ScanFindsOpeningAndClosingLinesButNotDividersAlone) {
  EXPECT_FALSE(scan_marker_lines(""));
  EXPECT_FALSE(scan_marker_lines("a\n=======\nb\n"));
  EXPECT_FALSE(scan_marker_lines("a <<<<<<< b\n<<<<<<<x\n"));
  EXPECT_TRUE(scan_marker_lines("a\n<<<<<<< yours\n"));
  // A last line without a newline still counts.
  EXPECT_TRUE(scan_marker_lines("a\n>>>>>>>"));
  EXPECT_TRUE(scan_marker_lines("a\r\n<<<<<<<\r\nb\r\n"));
  // A carriage return alone ends no line.
  EXPECT_FALSE(scan_marker_lines("a\r<<<<<<<\n"));
}

TEST(MarkerPieces, SplitPlainStretchesFromClashesWithoutTheMarkerLines) {
  const std::string text =
      "top\n<<<<<<< yours\nmine 1\nmine 2\n=======\ntheirs\n>>>>>>> theirs\nmiddle\n"
      "<<<<<<<\n=======\nonly theirs\n>>>>>>>\n=======\nend";
  auto pieces = read_marker_pieces(text);
  ASSERT_TRUE(pieces);
  // No empty plain piece appears between or around clashes, while an empty side of a clash is kept
  // as "". The equals line after the second clash is outside any clash, so it joins the plain text
  // that follows.
  const std::vector<Piece> want = {
      piece::Plain{"top\n"},
      piece::Clashing{"mine 1\nmine 2\n", "theirs\n"},
      piece::Plain{"middle\n"},
      piece::Clashing{"", "only theirs\n"},
      piece::Plain{"=======\nend"},
  };
  EXPECT_EQ(*pieces, want);
  // Empty text is well formed and gives an empty list, unlike malformed text, which gives nullopt.
  EXPECT_EQ(read_marker_pieces(""), std::vector<Piece>{});
  EXPECT_EQ(read_marker_pieces("plain\n"), (std::vector<Piece>{piece::Plain{"plain\n"}}));
}

TEST(MarkerPieces, AnEqualsLineAfterTheDividerIsContentOfTheSecondSide) {
  // Only the first equals line divides; the next one stays in the second side, giving
  // "b\n=======\nc\n".
  auto pieces = read_marker_pieces("<<<<<<<\na\n=======\nb\n=======\nc\n>>>>>>>\n");
  ASSERT_TRUE(pieces);
  EXPECT_EQ(*pieces, (std::vector<Piece>{piece::Clashing{"a\n", "b\n=======\nc\n"}}));
}

TEST(MarkerPieces, MalformedMarkersGiveNothing) {
  for (std::string_view text : {
           "<<<<<<<\na\n=======\nb\n",             // still open at the end
           "<<<<<<<\na\n>>>>>>>\n",                // closed before its divider
           ">>>>>>>\n",                            // closed outside a clash
           "<<<<<<<\n<<<<<<<\n=======\n>>>>>>>\n", // opened inside a clash
           "a\n<<<<<<< yours",
       }) {
    // The last text shows that an opening line without a newline still opens a clash, which is
    // then never closed.
    EXPECT_EQ(read_marker_pieces(text), std::nullopt) << text;
  }
}

TEST(LooksLikeText, ANulByteInTheFirst8000BytesOrAKindKeptWholeIsNotText) {
  std::string late(9000, 'a');
  late[8000] = '\0';  // the 8001st byte
  std::string early(9000, 'a');
  early[7999] = '\0';  // the 8000th
  // The span borrows the string. A literal argument makes a temporary that lives until the end of
  // the full expression, so the span must be used within that same call.
  auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(looks_like_text("notes.txt", bytes(late)));
  EXPECT_FALSE(looks_like_text("notes.txt", bytes(early)));
  EXPECT_TRUE(looks_like_text("empty.txt", {}));
  // The name alone decides here, whatever the case of its extension, as these bytes hold no NUL.
  EXPECT_FALSE(looks_like_text("Art/Hero.PNG", bytes("no nul here")));
  EXPECT_TRUE(looks_like_text("scene.tscn", bytes("[gd_scene]\n")));
}

}  // namespace
}  // namespace tarnel::ossel::combine
