// Files a teammate ships that name something outside themselves: an SVG
// whose entities or document type point at a file beside the game, at a
// pipe or at a device, and a model whose buffers do. None of it reaches a
// preview, and none of it stops the worker that makes the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/preview/shelf.h"
#include "app/preview/worker.h"
#include "support/git_sandbox.h"
#include "support/scratch_folder.h"

namespace tarnel::app::preview {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCanary = "CANARY-5b1e";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Runs `steps` on another thread; a worker stuck on a file is killed after
// a bound far above any preview's time, so that a hang fails the test
// instead of holding it.
void within_bound(Worker& worker, const std::function<void()>& steps) {
  auto done = std::async(std::launch::async, steps);
  if (done.wait_for(std::chrono::minutes(2)) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "the preview worker never answered";
  if (worker.pid() > 0) ::kill(worker.pid(), SIGKILL);
  done.get();
}

// Runs the worker from a folder inside the game, so that a relative
// address a parser resolved would land on the file beside the game.
class FromInsideTheGame {
 public:
  explicit FromInsideTheGame(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~FromInsideTheGame() { fs::current_path(before_); }

 private:
  fs::path before_;
};

std::string svg_with(const std::string& doctype, const std::string& body) {
  return "<?xml version='1.0'?>" + doctype +
         "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='100'>"
         "<rect width='400' height='100' fill='white'/><text x='10' y='60' font-size='40'>" +
         body + "</text></svg>";
}

bool is_failed(const Look& look) {
  return std::holds_alternative<look::Failed>(look);
}

TEST(OutsideFiles, SvgThatNamesAnythingOutsideItselfFailsAndThePreviewsAfterItStillCome) {
  testing::ScratchFolder scratch;
  scratch.write("canary.txt", std::string(kCanary));
  scratch.write("outside.dtd",
                "<!ENTITY x SYSTEM 'file://" + (scratch / "canary.txt").string() + "'>");
  scratch.make_folder("game/art");
  ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);
  const std::string canary = (scratch / "canary.txt").string();
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an outside file",
       svg_with("<!DOCTYPE svg [<!ENTITY x SYSTEM 'file://" + canary + "'>]>", "&x;")},
      {"an outside path", svg_with("<!DOCTYPE svg [<!ENTITY x SYSTEM '" + canary + "'>]>", "&x;")},
      {"a relative path",
       svg_with("<!DOCTYPE svg [<!ENTITY x SYSTEM '../../canary.txt'>]>", "&x;")},
      {"a parameter entity's outside declarations",
       svg_with("<!DOCTYPE svg [<!ENTITY % outside SYSTEM 'file://" +
                    (scratch / "outside.dtd").string() + "'> %outside;]>",
                "&x;")},
      {"an outside document type",
       svg_with("<!DOCTYPE svg SYSTEM 'file://" + (scratch / "outside.dtd").string() + "'>",
                "&x;")},
      {"the system's accounts",
       svg_with("<!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>", "&x;")},
      {"a pipe",
       svg_with("<!DOCTYPE svg [<!ENTITY x SYSTEM '" + (scratch / "pipe").string() + "'>]>",
                "&x;")},
      {"an endless device", svg_with("<!DOCTYPE svg [<!ENTITY x SYSTEM '/dev/zero'>]>", "&x;")},
      {"an outside file in an attribute",
       svg_with("<!DOCTYPE svg [<!ENTITY x SYSTEM 'file://" + canary + "'>]>",
                "<tspan fill='&x;'>a</tspan>")},
  };
  const std::string plain = svg_with("", "plain");
  const FromInsideTheGame inside(scratch / "game/art");
  Worker worker(TARNEL_PREVIEW_WORKER);
  within_bound(worker, [&] {
    for (const Case& c : cases) {
      const Look look = worker.make("art/hostile.svg", bytes_of(c.text), 192, {});
      EXPECT_TRUE(is_failed(look)) << c.name;
      // A picture of any kind would be the outside text drawn.
      EXPECT_FALSE(std::holds_alternative<look::Picture>(look)) << c.name;
    }
    const Look after = worker.make("art/plain.svg", bytes_of(plain), 192, {});
    ASSERT_TRUE(std::holds_alternative<look::Picture>(after))
        << "the preview after the hostile ones";
    EXPECT_EQ(std::get<look::Picture>(after).width, 400u);
  });
}

// What reaches the renderer names no file it could load: each of these, if
// loaded, would paint the white drawing red or write the canary on it.
TEST(OutsideFiles, AnSvgReferringToOutsideFilesDrawsAsIfTheReferencesWereNotThere) {
  testing::ScratchFolder scratch;
  scratch.write("canary.txt", std::string(kCanary));
  scratch.write("red.css", "rect { fill: red; }");
  scratch.write("red.svg",
                "<svg xmlns='http://www.w3.org/2000/svg'><rect id='r' width='400' height='100' "
                "fill='red'/></svg>");
  ASSERT_TRUE(scratch.run("convert -size 4x4 xc:red red.png"));
  const auto at = [&](const char* name) { return "file://" + (scratch / name).string(); };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an include", "<xi:include xmlns:xi='http://www.w3.org/2001/XInclude' href='" +
                         at("canary.txt") + "' parse='text'/>"},
      {"a style sheet", "<style>@import url(" + at("red.css") + ");</style>"},
      {"a use of another file", "<use href='" + at("red.svg") + "#r'/>"},
      {"a picture file",
       "<image width='400' height='100' preserveAspectRatio='none' href='" + at("red.png") + "'/>"},
      {"a relative picture file",
       "<image width='400' height='100' preserveAspectRatio='none' href='red.png'/>"},
  };
  const auto drawing = [](const std::string& inside) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='100'><rect width='400' "
           "height='100' "
           "fill='white'/>" +
           inside + "</svg>";
  };
  const FromInsideTheGame inside(scratch.path());
  Worker worker(TARNEL_PREVIEW_WORKER);
  within_bound(worker, [&] {
    const Look plain = worker.make("a.svg", bytes_of(drawing("")), 192, {});
    ASSERT_TRUE(std::holds_alternative<look::Picture>(plain));
    for (const auto& [name, reference] : cases) {
      const Look with = worker.make("a.svg", bytes_of(drawing(reference)), 192, {});
      if (is_failed(with)) continue;
      ASSERT_TRUE(std::holds_alternative<look::Picture>(with)) << name;
      EXPECT_EQ(std::get<look::Picture>(with).image->bgra,
                std::get<look::Picture>(plain).image->bgra)
          << name;
    }
  });
}

// The window's side of a model's buffers: the core's versions of a real
// game, and files beside the model that are not what they seem.
TEST(OutsideFiles, ModelBuffersComeOnlyFromRegularFilesInsideTheGame) {
  testing::GitSandbox sandbox;
  const auto game = sandbox.init("game");
  testing::ScratchFolder outside;
  outside.write("secret.bin", std::string(kCanary));
  sandbox.write(game, "models/near.bin", "near");
  sandbox.commit_all(game, "Models");
  ASSERT_EQ(::mkfifo((game / "models/pipe.bin").c_str(), 0600), 0);
  fs::create_symlink(outside / "secret.bin", game / "models/link.bin");
  fs::create_symlink("/dev/zero", game / "models/zero.bin");
  fs::create_directory_symlink(outside.path(), game / "models/linked");
  auto shelf = open_core_shelf(game);
  ASSERT_TRUE(shelf) << shelf.error().message();
  struct Case {
    std::string reference;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {"near.bin", "near"},
      {"pipe.bin", std::nullopt},
      {"link.bin", std::nullopt},
      {"zero.bin", std::nullopt},
      {"linked/secret.bin", std::nullopt},
      {"../../" + outside.path().filename().string() + "/secret.bin", std::nullopt},
      {(outside / "secret.bin").string(), std::nullopt},
      {"file://" + (outside / "secret.bin").string(), std::nullopt},
  };
  auto done = std::async(std::launch::async, [&] {
    for (const Case& c : cases)
      EXPECT_EQ(read_beside(**shelf, "", "models/m.gltf", c.reference), c.read) << c.reference;
  });
  // A read stuck on the pipe is let go by a writer, so the test ends.
  if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "reading beside the model never ended";
    ASSERT_TRUE(outside.run("exec 3<>" + testing::shell_quote((game / "models/pipe.bin").string()) +
                            "; exec 3>&-"));
  }
  done.get();
}

// What was a regular file when it was found may be something else by the
// time it is read: it is read only if it still is one.
TEST(OutsideFiles, AFileSwappedAfterItWasFoundIsReadOnlyIfStillARegularFile) {
  testing::GitSandbox sandbox;
  const auto game = sandbox.init("game");
  testing::ScratchFolder outside;
  outside.write("secret.bin", std::string(kCanary));
  sandbox.write(game, "models/near.bin", "near");
  sandbox.write(game, "models/other.bin", "other");
  sandbox.commit_all(game, "Models");
  auto shelf = open_core_shelf(game);
  ASSERT_TRUE(shelf) << shelf.error().message();
  const fs::path near = game / "models/near.bin";
  const std::vector<std::pair<const char*, std::function<void()>>> swaps = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(near.c_str(), 0600), 0); }},
      {"a link out of the game", [&] { fs::create_symlink(outside / "secret.bin", near); }},
      {"a link to another file of the game", [&] { fs::create_symlink("other.bin", near); }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", near); }},
  };
  for (const auto& [name, swap] : swaps) {
    auto found = (*shelf)->locate("", "models/near.bin");
    ASSERT_TRUE(found && *found) << name;
    fs::remove(near);
    swap();
    auto done = std::async(std::launch::async, [&] { return read_content(**shelf, **found); });
    if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": the read never ended";
      ASSERT_TRUE(outside.run("exec 3<>" + testing::shell_quote(near.string()) + "; exec 3>&-"));
    }
    EXPECT_EQ(done.get(), std::nullopt) << name;
    fs::remove(near);
    sandbox.write(game, "models/near.bin", "near");
  }
}

}  // namespace
}  // namespace tarnel::app::preview
