/*
 * Builds workspace errors through their factory functions and checks the kind, the full sentence
 * from to_string and the same sentence from the stream operator, so a change of wording shows up
 * here.
 */
#include "workspace/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnel::workspace {
namespace {

TEST(WorkspaceError, EveryVariantShowsItsText) {
  cas::Hash32 chunk;
  // Bytes are set at both ends so that the order and the leading zero of the hex text show: "ab",
  // then 30 zero bytes as 60 zeros, then "01".
  chunk.bytes[0] = 0xAB;
  chunk.bytes[31] = 0x01;
  // The text for this code comes from the standard library, so the expected value is taken from
  // the same code and not written out.
  const std::error_code io = std::make_error_code(std::errc::permission_denied);
  struct Case {
    WorkspaceError error;
    WorkspaceErrorKind kind;
    std::string text;
  };
  // Pack and Bao errors show their text as given, while Damaged puts a heading before it and a
  // full stop after it. A bad path is shown in quotes with its control characters escaped, but
  // valid UTF-8 such as \xC3\xA9 stays. The path with a zero byte is built with its length, as a
  // plain literal would end at that byte.
  const Case cases[] = {
      {WorkspaceError::from_io(io), WorkspaceErrorKind::Io, io.message()},
      {WorkspaceError::from_tree(tree::TreeError::unordered()), WorkspaceErrorKind::Tree,
       "The keys are not in order, or one is there twice."},
      {WorkspaceError::pack("the Packframe ends early"), WorkspaceErrorKind::Pack,
       "the Packframe ends early"},
      {WorkspaceError::bao("the slice ends early"), WorkspaceErrorKind::Bao,
       "the slice ends early"},
      {WorkspaceError::damaged("a roots record is cut short"), WorkspaceErrorKind::Damaged,
       "Damaged data: a roots record is cut short."},
      {WorkspaceError::chunk_nowhere(chunk), WorkspaceErrorKind::ChunkNowhere,
       "Chunk ab" + std::string(60, '0') +
           "01 is not on this computer, and nobody who was asked has it."},
      {WorkspaceError::bad_path("a/\"b\"\\c\td\n\x01\x7f\xC3\xA9"), WorkspaceErrorKind::BadPath,
       "\"a/\\\"b\\\"\\\\c\\td\\n\\u{1}\\u{7f}\xC3\xA9\" cannot be the path of a file in a game."},
      {WorkspaceError::bad_path(std::string("x\0", 2)), WorkspaceErrorKind::BadPath,
       "\"x\\0\" cannot be the path of a file in a game."},
      // Bytes that are no UTF-8 (a lone lead byte, a cut sequence) show by value.
      {WorkspaceError::bad_path("\xff\xfe.bin/\xC3"), WorkspaceErrorKind::BadPath,
       "\"\\xff\\xfe.bin/\\xc3\" cannot be the path of a file in a game."},
      {WorkspaceError::unsaved("Assets/a.png"), WorkspaceErrorKind::Unsaved,
       "Assets/a.png has changes that are not saved."},
      {WorkspaceError::no_such_file("Assets/a.png"), WorkspaceErrorKind::NoSuchFile,
       "There is no file Assets/a.png."},
      {WorkspaceError::in_clash("Main.tscn"), WorkspaceErrorKind::InClash,
       "Main.tscn is in a clash, so there is no one version of it to put in the folder."},
      {WorkspaceError::not_empty("/home/me/game"), WorkspaceErrorKind::NotEmpty,
       "/home/me/game already has something in it."},
      {WorkspaceError::not_yet("cloning files on this file system"), WorkspaceErrorKind::NotYet,
       "Tarnel cannot do this yet: cloning files on this file system."},
  };
  // The stream operator is compared separately, as it could print something other than to_string.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
}  // namespace tarnel::workspace
