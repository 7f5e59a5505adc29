// Whether a person looked over a build an agent made, and the refusals when
// nobody did or nobody agreed, for each kind of caller.

#include <gtest/gtest.h>

#include "ossel/head.h"
#include "support/scratch_folder.h"
#include "verbs/ossel/release/looked.h"

namespace tarnel::verbs::ossel::release {
namespace {

class Looking : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarnel::ossel::write_head(scratch_ / "game",
                                          *tolva_client::Address::parse("tarnel://tolva.example/team/game")));
  }

  // A context on the hosted folder; `answer` is what the person answers,
  // none for a caller that cannot be asked.
  context::Context open(context::Mode mode, std::optional<std::string> agent,
                        std::optional<std::uint8_t> answer = std::nullopt) {
    context::ContextSetup setup;
    setup.folder = scratch_ / "game";
    setup.mode = mode;
    setup.out = [this](std::string_view line) { lines_.emplace_back(line); };
    if (answer) {
      setup.confirm = [this, answer](std::string_view question) {
        asked_.emplace_back(question);
        return *answer;
      };
    }
    auto context = context::Context::open(std::move(setup));
    EXPECT_TRUE(context) << context.error();
    context->agent = std::move(agent);
    return std::move(*context);
  }

  tarnel::testing::ScratchFolder scratch_;
  std::vector<std::string> lines_;
  std::vector<std::string> asked_;
};

TEST_F(Looking, WithoutAnAgentNobodyIsAsked) {
  context::Context window = open(context::Mode::Window, std::nullopt, context::kYes);
  auto looked = confirm_looked(window);
  ASSERT_TRUE(looked);
  EXPECT_FALSE(*looked);
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Looking, AWindowAsksThePersonAndOnlyYesCounts) {
  context::Context yes = open(context::Mode::Window, "claude code", context::kYes);
  EXPECT_EQ(confirm_looked(yes), true);
  EXPECT_EQ(lines_, std::vector<std::string>{"• Claude code is making this build."});
  EXPECT_EQ(asked_, std::vector<std::string>{"Have you looked over what is in it?"});

  lines_.clear();
  context::Context no = open(context::Mode::Window, "claude code", context::kNo);
  EXPECT_EQ(confirm_looked(no), false);
  EXPECT_EQ(lines_, (std::vector<std::string>{"• Claude code is making this build.", "Nothing was released."}));
}

TEST_F(Looking, ACallerThatCannotAskIsRefusedInItsOwnWords) {
  struct Case {
    context::Mode mode;
    std::optional<std::uint8_t> answer;
    std::string hint;
  };
  const Case cases[] = {
      {context::Mode::CommandLine, context::kYes, "Look it over, then: tarnel ship --looked --release <channel>"},
      {context::Mode::Agent, context::kYes, "Show the user what is in it. Do not pass it on your own judgement."},
      {context::Mode::Window, std::nullopt, "Look it over, then: tarnel ship --looked --release <channel>"},
  };
  for (const Case& c : cases) {
    context::Context context = open(c.mode, "an agent", c.answer);
    auto looked = confirm_looked(context);
    ASSERT_FALSE(looked);
    EXPECT_EQ(looked.error().message(),
              "Not released: an agent made this build, and nobody has looked over what is in it yet.");
    EXPECT_EQ(looked.error().hints(), std::vector<std::string>{c.hint});
    EXPECT_EQ(looked.error().kind(), ErrorKind::NeedsPerson);
  }
  EXPECT_TRUE(asked_.empty());
}

TEST_F(Looking, AChangeNobodyAgreedToIsRefusedInTheCallersWords) {
  context::Context command_line = open(context::Mode::CommandLine, std::nullopt);
  TarnelError refused = not_agreed_error(command_line, "Taking back release 4", "beta");
  EXPECT_EQ(refused.message(),
            "Nothing was changed: Taking back release 4 would change what is on beta, and nobody has agreed to that yet.");
  EXPECT_EQ(refused.hints(), std::vector<std::string>{"Once someone has: tarnel undo --release beta --looked --yes"});
  EXPECT_EQ(refused.kind(), ErrorKind::NeedsPerson);
  context::Context agent = open(context::Mode::Agent, "an agent");
  EXPECT_EQ(not_agreed_error(agent, "It", "beta").hints(),
            std::vector<std::string>{"Ask the user. Do not pass it on your own judgement."});
}

}  // namespace
}  // namespace tarnel::verbs::ossel::release
