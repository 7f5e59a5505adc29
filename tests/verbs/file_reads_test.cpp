#include "verbs/file_reads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/scratch_folder.h"
#include "verbs/clash_kind.h"

namespace tarnel::verbs {
namespace {

using testing::ScratchFolder;

// The folder's files are anyone's to make: a tracked link can point out of
// the game and a pipe can stand where a file was, and judging whether a file
// is text must neither read beyond the game nor wait for a writer.
TEST(FirstBytes, ReadOnlyRegularFilesOfTheFolderItself) {
  ScratchFolder outside;
  outside.write("secret.bin", std::string("key\0material", 12));
  ScratchFolder game;
  game.write("text.txt", "hello");
  game.write("data.bin", std::string("a\0b", 3));
  game.make_folder("folder");
  ASSERT_TRUE(game.run("ln -s " + (outside / "secret.bin").string() + " link.bin"));
  ASSERT_TRUE(game.run("ln -s data.bin inner_link.bin"));
  ASSERT_EQ(::mkfifo((game / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string first_bytes;
    bool binary;
  };
  const Case cases[] = {
      {"text.txt", "hello", false},
      {"data.bin", std::string("a\0b", 3), true},
      {"folder", "", false},
      {"link.bin", "", false},
      {"inner_link.bin", "", false},
      {"pipe", "", false},
      {"missing", "", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(first_bytes_of(game / each.name), each.first_bytes);
    EXPECT_EQ(has_binary_content(game / each.name), each.binary);
  }
}

}  // namespace
}  // namespace tarnel::verbs
