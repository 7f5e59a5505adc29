/*
 * Checks the text that goes under a shipped title: the body, an empty line, then the titles of the
 * work's saves as a list. The fixture chains real saves onto m0 and hands the last one to
 * described, which follows the parents back to main. Both work through the one Desk in desk_, so
 * described sees the saves just made.
 */
#include "verbs/ossel/ship/described.h"

#include <gtest/gtest.h>

#include "verbs/ossel/ship/ship_team.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using testing::bytes_of;
using testing::open_desk;

class DescribedTest : public testing::ShipTeam {
 protected:
  void SetUp() override {
    ShipTeam::SetUp();
    if (IsSkipped()) return;
    desk_.emplace(open_desk(*context_));
  }

  // Saves with these messages one after the other, from main; the last one.
  cas::Hash32 saves(const std::vector<std::string>& messages) {
    cas::Hash32 head = m0_;
    int n = 0;
    for (const std::string& message : messages) {
      // Each save writes the next number into a.txt, so no two in a row have the same files.
      head = save(*desk_, {{"a.txt", bytes_of(std::to_string(++n))}}, head, message);
    }
    return head;
  }

  std::string describe(std::string_view title, std::string_view body, const cas::Hash32& head) {
    auto text = described(*desk_, title, body, head);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }

  std::optional<desk::Desk> desk_;
};

// A title saved twice takes the place of its latest save.
TEST_F(DescribedTest, ListsEachSaveTitleOnceOldestFirstLeavingOutTheTitleAndTheFormatter) {
  // Titles are first lines, so the two "Add a sky" messages count as one, and it stands at the
  // later one's place, after Clouds.
  const cas::Hash32 head = saves({"Add a sky\nwith more words", "Tidy formatting", "Clouds", "Add a sky",
                                  "Ship it", "Rain"});
  EXPECT_EQ(describe("Ship it", "Why we did it.", head), "Why we did it.\n\n- Clouds\n- Add a sky\n- Rain");
  EXPECT_EQ(describe("Ship it", "", head), "- Clouds\n- Add a sky\n- Rain");
}

TEST_F(DescribedTest, StopsAtMainAndSkipsCommitsThatAreNoSaves) {
  testing::Commit combine = testing::save_of(std::string(testing::kWork), m0_, {saves({"First"})});
  combine.kind = testing::CommitKind::Combine;
  combine.message = "Bring in the latest from main";
  const cas::Hash32 combined = team_.record(desk_->ossel, combine, {}, combine.parents.front());
  // Second reaches First only through the combining commit, which is followed but not listed.
  const cas::Hash32 head = save(*desk_, {{"b.txt", bytes_of("b")}}, combined, "Second");
  EXPECT_EQ(describe("Title", "Body", head), "Body\n\n- First\n- Second");
  EXPECT_EQ(describe("Title", "Body", m0_), "Body");
}

TEST_F(DescribedTest, ListsAtMostTheOldestTwentyTitles) {
  std::vector<std::string> messages;
  std::string expected;
  for (int i = 1; i <= 25; ++i) {
    messages.push_back("Step " + std::to_string(i));
    // Steps 21 to 25, the newest, are the ones left out.
    if (i <= 20) expected += (expected.empty() ? "- " : "\n- ") + messages.back();
  }
  EXPECT_EQ(describe("Title", "", saves(messages)), expected);
}

TEST(MainKeptChangingTest, SaysMainIsUntouched) {
  const TarnelError error = main_kept_changing();
  EXPECT_EQ(error.message(), "Could not ship: main kept changing while Tarnel was bringing it in.");
  EXPECT_EQ(error.hints(), (std::vector<std::string>{"Your work is saved, and main is untouched. Try again in a moment."}));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
