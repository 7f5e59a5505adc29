// Which server signing in and out speak to, and how lines name it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/server_for.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::account {
namespace {

namespace fs = std::filesystem;

// The game folder holds a head that names a server, levels/one lies below it without a head of its
// own, and elsewhere has none above it inside the scratch folder. SetUp removes the variable so
// that a value from the outer environment cannot decide a test.
class ServerFor : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("TARNEL_TOLVA");
    folder_.write("game/.tarnel/head", R"({"format":1,"game":"https://games.example:8443/team/jar"})" "\n");
    fs::create_directories(folder_ / "game/levels/one");
    fs::create_directories(folder_ / "elsewhere");
  }

  testing::ScratchFolder folder_;
  testing::ScopedEnv env_;
};

TEST_F(ServerFor, TakesTheServerNamedThenTheGamesThenTheVariableThenTheDefault) {
  env_.set("TARNEL_TOLVA", "https://from-env.example");
  struct Case {
    std::optional<std::string> named;
    fs::path folder;
    std::string server;
  };
  const Case cases[] = {
      {"  named.example  ", "game/levels/one", "https://named.example"},
      {"http://127.0.0.1:9000", "game", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000/", "game", "http://127.0.0.1:9000"},
      {"tarnel://links.example/team/game", "game", "https://links.example"},
      // A folder inside a game on another server wins over the variable.
      {std::nullopt, "game/levels/one", "https://games.example:8443"},
      {"   ", "game", "https://games.example:8443"},
      {std::nullopt, "elsewhere", "https://from-env.example"},
  };
  for (const Case& c : cases) {
    auto server = server_for(c.named, folder_ / c.folder);
    ASSERT_TRUE(server) << c.folder << ": " << server.error();
    EXPECT_EQ(*server, c.server) << (c.named ? *c.named : "none") << " in " << c.folder;
  }
  env_.unset("TARNEL_TOLVA");
  EXPECT_EQ(server_for(std::nullopt, folder_ / "elsewhere"), "https://tolva.tarnel.dev");
}

TEST_F(ServerFor, PassesOverAHeadOrVariableThatNamesNoServer) {
  // Neither the bad variable nor the head whose game is a number stops the search: both are passed
  // over and the default answers. A bad text named by the caller is refused instead, as the next
  // test shows.
  env_.set("TARNEL_TOLVA", "not a server");
  folder_.write("broken/.tarnel/head", "{\"format\":1,\"game\":7}\n");
  folder_.write("newer/.tarnel/head", "{\"format\":2,\"game\":\"https://newer.example/team/game\"}\n");
  EXPECT_EQ(server_for(std::nullopt, folder_ / "broken"), "https://tolva.tarnel.dev");
  // A head of a newer format still says where its game is.
  EXPECT_EQ(server_for(std::nullopt, folder_ / "newer"), "https://newer.example");
}

TEST_F(ServerFor, RefusesANamedTextThatIsNoServersAddress) {
  for (const std::string text : {" not a server ", "ftp://files.example", "https://"}) {
    auto server = server_for(text, folder_ / "game");
    ASSERT_FALSE(server) << text;
    // The message quotes the text without its outer spaces; only the first text has some.
    const std::string trimmed = text == " not a server " ? "not a server" : text;
    EXPECT_EQ(server.error().message(), trimmed + " is not a server's address.");
    EXPECT_EQ(server.error().hints(), std::vector<std::string>{"It looks like https://tolva.tarnel.dev"});
  }
}

TEST(WithoutScheme, CutsOnlyTheSchemeAndKeepsThePort) {
  EXPECT_EQ(without_scheme("http://127.0.0.1:8080"), "127.0.0.1:8080");
  EXPECT_EQ(without_scheme("https://tolva.tarnel.dev"), "tolva.tarnel.dev");
  EXPECT_EQ(without_scheme("tolva.tarnel.dev"), "tolva.tarnel.dev");
  // The cut is at the first :// and happens once.
  EXPECT_EQ(without_scheme("a://b://c"), "b://c");
}

}  // namespace
}  // namespace tarnel::account
