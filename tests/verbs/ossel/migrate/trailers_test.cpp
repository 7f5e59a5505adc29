#include "verbs/ossel/migrate/trailers.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::verbs::ossel::migrate {
namespace {

TEST(Trailer, TakesTheLastMatchingLine) {
  EXPECT_EQ(trailer("Subject\n\nTarnel-Branch: a\nTarnel-Branch: b\n", "Tarnel-Branch"), "b");
  EXPECT_EQ(trailer("Subject\n\nTarnel-Branch: a\nTarnel-Agent: x", "Tarnel-Branch"), "a");
  EXPECT_EQ(trailer("Tarnel-Branch:   spaced out \t", "Tarnel-Branch"), "spaced out");
  // Any line of the message counts, not only the last paragraph.
  EXPECT_EQ(trailer("S\n\nTarnel-Undo: abc\n\nLater text.", "Tarnel-Undo"), "abc");
}

TEST(Trailer, RefusesLinesThatOnlyLookAlike) {
  const char* key = "Tarnel-Branch";
  for (const char* message : {
           "S\n\nTarnel-Branch:b",            // no space after the colon
           "S\n\nTarnel-Branch : b",          // a space before the colon
           "S\n\ntarnel-branch: b",           // another case
           "S\n\nTarnel-Branch:",             // the key and a colon alone
           "S\n\nTarnel-Branch-Extra: b",     // a longer key
           "S\n\n Tarnel-Branch: b",          // an indented line
           "",
       }) {
    EXPECT_EQ(trailer(message, key), std::nullopt) << message;
  }
}

TEST(Trailer, BlankLastValueHidesEarlierLines) {
  EXPECT_EQ(trailer("S\n\nTarnel-Agent: bot\nTarnel-Agent:    \n", "Tarnel-Agent"), std::nullopt);
  EXPECT_EQ(trailer("S\n\nTarnel-Agent: bot\nTarnel-Agent: \u3000", "Tarnel-Agent"), std::nullopt);
}

TEST(Trailer, CarriageReturnsAreNotPartOfTheValue) {
  EXPECT_EQ(trailer("S\r\n\r\nTarnel-Branch: x\r\nTarnel-Agent: y\r\n", "Tarnel-Branch"), "x");
  EXPECT_EQ(trailer("S\r\n\r\nTarnel-Branch: x\r\nTarnel-Agent: y\r\n", "Tarnel-Agent"), "y");
  EXPECT_EQ(trailer("S\r\n\r\nTarnel-Branch: x\r", "Tarnel-Branch"), "x");
}

TEST(PiecesInProgress, CountsPieces) {
  EXPECT_EQ(pieces_in_progress(3), "3 pieces of work in progress");
  EXPECT_EQ(pieces_in_progress(1), "1 piece of work in progress");
  EXPECT_EQ(pieces_in_progress(0), "0 pieces of work in progress");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::migrate
