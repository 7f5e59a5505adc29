/*
 * Checks how the window's place and state survive from one run to the next. A standing, which is a
 * state with its bounds, is read from and written to one line of text; opening fits a remembered
 * one to the displays there are, and standing decides what a window's present bounds should be
 * remembered as. Frame ties this to a file: note takes in a change and tells whether a save should
 * be asked for, save writes the latest, and kept_in reads it back. The last test covers where such
 * files live.
 */
#include "app/frame/frame.h"

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "platform/file_io.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::app::frame {
namespace {

const std::vector<Bounds> one_display{{0, 0, 1920, 1080}};

TEST(FrameFile, ReadsOnlyWellFormedLines) {
  struct Case {
    const char* text;
    std::optional<Standing> expected;
  };
  // Any white space may part the fields, but there must be one lower-case state and exactly four
  // finite numbers. Negative positions are fine, as displays can lie left of the origin, while a
  // size must be above zero. 1e39 is refused because it is beyond the largest float, about 3.4e38.
  const Case cases[] = {
      {"windowed 10 20 1000 700\n", Standing{State::Windowed, {10, 20, 1000, 700}}},
      {"maximized 10 20 1000 700", Standing{State::Maximized, {10, 20, 1000, 700}}},
      {"fullscreen -1440 12.5 480 780", Standing{State::Fullscreen, {-1440, 12.5f, 480, 780}}},
      {"windowed  10\t20\n1000 700", Standing{State::Windowed, {10, 20, 1000, 700}}},
      {"windowed +10 2e1 1000 700", Standing{State::Windowed, {10, 20, 1000, 700}}},
      {"windowed 10 20 0 700", std::nullopt},
      {"Windowed 10 20 1000 700", std::nullopt},
      {"windowed 10 20 1000", std::nullopt},
      {"windowed 10 20 1000 700 5", std::nullopt},
      {"windowed 10 20 inf 700", std::nullopt},
      {"windowed 10 20 nan 700", std::nullopt},
      {"windowed 10 20 1e39 700", std::nullopt},
      {"windowed 10 20 -5 700", std::nullopt},
      {"windowed 10px 20 1000 700", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read(c.text), c.expected);
  }
}

TEST(FrameFile, WritesShortestNumbersWithoutExponents) {
  EXPECT_EQ(write({State::Windowed, {-1440, 12.5f, 480, 780}}), "windowed -1440 12.5 480 780\n");
  EXPECT_EQ(write({State::Maximized, {0.1f, 1e10f, 380, 480}}), "maximized 0.1 10000000000 380 480\n");
  // A third has no exact decimal form, so this comes back equal only if enough digits are written.
  const Standing odd{State::Fullscreen, {1.0f / 3, -0.0f, 1234.5677f, 480}};
  EXPECT_EQ(read(write(odd)), odd);
}

TEST(Opening, CentresFirstAndOffScreenWindowsAndKeepsTheLeastSize) {
  // With nothing remembered the window is 480 by 780 and centred: (1920 − 480) / 2 = 720 and (1080
  // − 780) / 2 = 150.
  EXPECT_EQ(opening(std::nullopt, one_display), (Standing{State::Windowed, {720, 150, 480, 780}}));
  EXPECT_EQ(opening(Standing{State::Maximized, {10, 20, 1000, 700}}, one_display),
            (Standing{State::Maximized, {10, 20, 1000, 700}}));
  EXPECT_EQ(opening(Standing{State::Windowed, {3000, 20, 1000, 700}}, one_display),
            (Standing{State::Windowed, {460, 190, 1000, 700}}))
      << "bounds off every display open centred, windowed, at their size";
  // The display ends at x = 1920, just where the window starts, so it is centred: (1920 − 500) / 2
  // = 710.
  EXPECT_EQ(opening(Standing{State::Windowed, {1920, 0, 500, 500}}, one_display).bounds.x, 710)
      << "an edge that only touches a display does not count";
  // Each side is raised to its least, 380 and 480, and the position stays.
  EXPECT_EQ(opening(Standing{State::Windowed, {100, 100, 300, 300}}, one_display),
            (Standing{State::Windowed, {100, 100, 380, 480}}));
  // Without a display there is nothing to centre on, so the window goes to the origin.
  EXPECT_EQ(opening(std::nullopt, {}), (Standing{State::Windowed, {0, 0, 480, 780}}));
  const std::vector<Bounds> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_EQ(opening(Standing{State::Windowed, {2000, 100, 600, 600}}, two).bounds.x, 2000);
}

TEST(Standing, AShrunkMaximizedWindowIsRememberedAsWindowed) {
  const Bounds display{0, 0, 1000, 1000};
  const Standing maximized{State::Maximized, {10, 10, 500, 500}};
  // A window that still fills its display keeps the older bounds, so the size to go back to is not
  // lost. At 899 of 1000 it counts as shrunk and its present bounds are taken instead.
  EXPECT_EQ(standing(maximized, {0, 0, 1000, 1000}, display), maximized);
  EXPECT_EQ(standing(maximized, {0, 0, 899, 1000}, display), (Standing{State::Windowed, {0, 0, 899, 1000}}));
  // With no display known there is nothing to measure against, so even a smaller window stays
  // maximized.
  EXPECT_EQ(standing(maximized, {0, 0, 1000, 899}, std::nullopt), maximized);
}

TEST(Frame, ABurstOfChangesAsksForOneSaveThatWritesTheLast) {
  testing::ScratchFolder scratch;
  const auto path = scratch / "cfg" / "window";
  Frame frame = Frame::kept_in(path);
  EXPECT_FALSE(frame.current());
  // Only the first change asks for a save. The next two find one already pending and just replace
  // the value it will write.
  EXPECT_TRUE(frame.note({State::Windowed, {1, 1, 500, 800}}));
  EXPECT_FALSE(frame.note({State::Windowed, {2, 2, 500, 800}}));
  EXPECT_FALSE(frame.note({State::Windowed, {3, 3, 500, 800}}));
  frame.save();
  EXPECT_EQ(*platform::read_file(path), "windowed 3 3 500 800\n");

  Frame again = Frame::kept_in(path);
  EXPECT_EQ(again.current(), (Standing{State::Windowed, {3, 3, 500, 800}}));
  EXPECT_FALSE(again.note({State::Windowed, {3, 3, 500, 800}})) << "no change, no save";
  // The file is removed first so that a needless write would show by bringing it back.
  std::filesystem::remove(path);
  again.save();
  EXPECT_FALSE(std::filesystem::exists(path)) << "saving an unchanged frame writes nothing";
}

TEST(Frame, WithoutAPathNothingIsWrittenButTheValuesStay) {
  Frame frame = Frame::kept_in(std::nullopt);
  EXPECT_TRUE(frame.note({State::Windowed, {1, 1, 500, 800}}));
  frame.save();
  // Saving settles the change even with no file to write, so the frame does not stay marked as
  // changed.
  EXPECT_FALSE(frame.changed());
  EXPECT_TRUE(frame.current());
}

TEST(ConfigFile, FollowsXdgAndCopiesAFileTheOlderFolderHolds) {
  testing::ScratchFolder scratch;
  testing::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", scratch.path().string());
  // Only the older folder, tarnel, holds the file. Asking for its path is what makes the copy in
  // tarnel.game.
  scratch.write("tarnel/notifications", "muted\n");
  auto path = config::config_file("notifications");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, scratch / "tarnel.game" / "notifications");
  EXPECT_EQ(*platform::read_file(*path), "muted\n");
  EXPECT_TRUE(std::filesystem::exists(scratch / "tarnel" / "notifications")) << "the old file stays";

  // An empty XDG_CONFIG_HOME counts as unset, which leads to .config in the home folder.
  env.set("XDG_CONFIG_HOME", "");
  env.set("HOME", scratch.path().string());
  EXPECT_EQ(config::config_file("window"), scratch / ".config" / "tarnel.game" / "window");
}

}  // namespace
}  // namespace tarnel::app::frame
