// Which files an update copies from the older slot, keeps of the player's,
// makes anew or links, and which files are programs.

#include <gtest/gtest.h>

#include "play/listing.h"

namespace tarnel::play {
namespace {

Listed file(std::string path, std::uint8_t content, std::uint64_t size = 10, std::uint16_t mode = cas::kModePlain) {
  Listed listed{std::move(path), {}};
  listed.spec.id.bytes[0] = content;
  listed.spec.size = size;
  listed.spec.mode = mode;
  return listed;
}

TEST(UpdatePlan, CopiesKeepsMakesAndLinks) {
  const std::vector<Listed> old = {file("a", 1), file("b", 2), file("c", 3), file("d", 1), file("game.exe", 5),
                                   file("gone", 6), file("z", 7, 0)};
  const std::vector<State> states = {State::Intact, State::Changed, State::Intact, State::Intact,
                                     State::Changed, State::Gone,    State::Changed};
  const std::vector<Listed> listing = {
      file("a", 1),                              // same path, intact: copy
      file("b", 2),                              // the player changed it, the release did not: kept
      file("c", 9),                              // changed content: made
      file("game.exe", 5),                       // a changed program is made again
      file("gone", 6),                           // gone, and no other file has it: made
      file("link", 8, 4, cas::kModeSymlink),     // links are made
      file("moved", 1),                          // another file's content: copied from the lowest
      file("z", 7, 0),                           // an empty file the player wrote into: kept
      file("zz", 7, 0),                          // an empty file is never copied
  };
  Plan planned = plan(listing, old, states, "run");
  using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(planned.copies, (Pairs{{0, 0}, {6, 0}}));
  EXPECT_EQ(planned.kept, (Pairs{{1, 1}, {7, 6}}));
  EXPECT_EQ(planned.make, (std::vector<std::size_t>{2, 3, 4, 8}));
  EXPECT_EQ(planned.links, (std::vector<std::size_t>{5}));
}

TEST(UpdatePlan, TellsPrograms) {
  struct Case {
    Listed listed;
    bool program;
  };
  const Case cases[] = {
      {file("bin/libfoo.so.1", 1, 10, cas::kModeExecutable), false},
      {file("Run.EXE", 1), true},
      {file("tool", 1, 10, cas::kModeExecutable), true},
      {file("run", 1), true},
      {file("data/settings.ini", 1), false},
      {file("x.dylib", 1, 10, cas::kModeExecutable), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_program(c.listed, "run"), c.program) << c.listed.path;
}

}  // namespace
}  // namespace tarnel::play
