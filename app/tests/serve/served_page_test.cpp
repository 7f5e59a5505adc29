// The served page: the main window's view on 127.0.0.1 for headless
// chromium. Requests are checked with curl; the root view is screenshot
// in light and dark and compared with the goldens beside this file.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R ServedPage
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/preview/image_store.h"
#include "json/json.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/scratch_folder.h"
#include "support/served_app.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::shell_quote;

using served::installed;
using served::run_shell;

// Only two chosen fonts, so the screenshots do not change with what else
// a machine has installed: every family the page asks for is one of them.
constexpr const char* fonts_conf = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>@FONTS@</dir>
  <cachedir>@CACHE@</cachedir>
</fontconfig>
)";
// A regular face and a real bold, since the title is drawn at weight 600. SetUp wants both files
// to exist before a browser test runs, then links them into the one folder that fonts_conf names.
constexpr const char* chosen_fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

// The served app, with the requests these tests make of it.
class Served : public served::Served {
 public:
  using served::Served::Served;

  // The status of a request for `target` with the given curl options.
  int status(const std::string& target, const std::string& options = {}) const {
    // The body goes to /dev/null, so the status code is all that curl prints. The options stand
    // before the address, which lets a case add headers or another method. With no answer at all
    // curl prints 000, which atoi turns into 0, and no test expects that status.
    const std::string said =
        run_shell("curl -s -o /dev/null -w '%{http_code}' " + options + " " + shell_quote(origin() + target));
    return std::atoi(said.c_str());
  }
  // Returns whatever curl writes to standard output. That is the body by default, but with "-D -
  // -o /dev/null" in the options it is the response's headers, and the body is dropped.
  std::string body(const std::string& target, const std::string& options = {}) const {
    return run_shell("curl -s " + options + " " + shell_quote(origin() + target));
  }
  // Posts one event with the token in the address and returns the response's body, the patches the
  // event caused. The status is not looked at here, so the tests of refused events call status()
  // instead.
  std::string event(const std::string& json) const {
    return body("/event?token=" + token(), "-X POST --data-binary " + shell_quote(json));
  }
};

// gtest builds a new fixture for each test, so each one talks to an app of its own: the join
// dialog that one test opens is not open in the next.
class ServedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test's body from running. Without curl no
    // request can be made, and without an address there is no origin to send one to.
    if (!installed("curl")) GTEST_SKIP() << "curl is not installed";
    ASSERT_FALSE(served.address().empty()) << "no address on standard output\n" << served.log();
  }
  // Made together with the fixture, so before SetUp runs. It is given no folder to open, and its
  // view is then the welcome page that EventsComeBackAsTheViewsPatches looks for.
  Served served;
};

TEST_F(ServedPage, AnswersOnlyOurOwnPageWithItsToken) {
  const std::string t = "?token=" + served.token();
  std::string near = served.token();
  // The token keeps its length and differs in its last character only: one ending in 7 now ends in
  // 0, and one ending in 0 now ends in 1. The condition is what makes sure the result is never the
  // real token.
  near.back() = near.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string target;
    std::string options;
    int status;
  };
  // Most refused cases differ from an accepted one in a single thing, so a wrong status points at
  // the check that let it through. The last two belong together: with the token an unknown path is
  // 404, without it 403, so the token is judged first and the answer does not tell which paths
  // exist.
  const Case cases[] = {
      {"the page with its token", "/" + t, "", 200},
      {"the view's frame with its token", "/frame" + t, "", 200},
      {"a fetch from our own page", "/frame" + t, "-H " + shell_quote("Origin: " + served.origin()), 200},
      {"no token", "/frame", "", 403},
      {"an empty token", "/frame?token=", "", 403},
      {"a token one digit off", "/frame?token=" + near, "", 403},
      {"the token without its last digit", "/frame?token=" + served.token().substr(1), "", 403},
      {"a name that resolved to loopback", "/frame" + t, "-H " + shell_quote("Host: localhost:" + served.port()), 403},
      {"another site's name", "/frame" + t, "-H 'Host: example.com'", 403},
      {"another port", "/frame" + t, "-H 'Host: 127.0.0.1:1'", 403},
      {"another site's page", "/frame" + t, "-H 'Origin: http://example.com'", 403},
      {"a page from a file", "/frame" + t, "-H 'Origin: null'", 403},
      {"a cross-site fetch without an origin", "/frame" + t, "-H 'Sec-Fetch-Site: cross-site'", 403},
      {"what the window handed the platform", "/seams" + t, "", 200},
      {"the same without its token", "/seams", "", 403},
      {"a picture the window does not hold", "/image/1" + t, "", 404},
      {"a picture's route without a number", "/image/" + t, "", 404},
      {"a path in place of a picture's number", "/image/..%2F..%2Fetc%2Fpasswd" + t, "", 404},
      {"a picture without the token", "/image/1", "", 403},
      {"a path the page does not have", "/secrets" + t, "", 404},
      {"a refused path without a token", "/secrets", "", 403},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every case that went wrong, each
  // named by its own words.
  for (const auto& c : cases) EXPECT_EQ(served.status(c.target, c.options), c.status) << c.what;
}

TEST_F(ServedPage, TheDocumentLoadsNothingButItsOwnFiles) {
  // An ordinary GET whose headers are printed and whose body is thrown away, so these are the
  // headers a browser would get with the document.
  const std::string head = served.body("/?token=" + served.token(), "-D - -o /dev/null");
  for (const char* rule : {"default-src 'none'", "script-src 'self'", "style-src 'self'", "connect-src 'self'",
                           "frame-ancestors 'none'", "form-action 'none'", "base-uri 'none'"}) {
    EXPECT_NE(head.find(rule), std::string::npos) << rule << "\n" << head;
  }
  // The semicolon after data: is part of the check. It ends the list of picture sources, so a
  // further source added behind data: would fail here. The port is the app's own, so another
  // server on the loopback address is no source either.
  EXPECT_NE(head.find("img-src http://127.0.0.1:" + served.port() + "/image/ data:;"),
            std::string::npos)
      << "pictures only by the window's own route\n"
      << head;
  EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << head;
  // Its scripts and style sheet are asked for with the token too.
  const std::string document = served.body("/?token=" + served.token());
  // The token has to be in the document's own link to the script, because the script's route asks
  // for it as well: the next two lines get 200 with it and 403 without.
  EXPECT_NE(document.find("/page.js?token=" + served.token()), std::string::npos) << document;
  EXPECT_EQ(served.status("/page.js?token=" + served.token()), 200);
  EXPECT_EQ(served.status("/page.js"), 403);
}

TEST_F(ServedPage, EventsComeBackAsTheViewsPatches) {
  const std::string t = "?token=" + served.token();
  // /frame gives the whole view. Finding the title here first gives the later check its meaning:
  // its absence from the patches then shows that unchanged parts are left out, not that the view
  // never had it.
  const std::string frame = served.body("/frame" + t);
  ASSERT_NE(frame.find("\"welcome-title\""), std::string::npos) << frame;

  // Only what the click changed comes back.
  const std::string patches = served.event(R"({"type":"click","id":"join"})");
  // Patches must be a JSON array, even when there is only one. The searches below work on the raw
  // text, so this is the one place where the shape of the answer is checked.
  auto parsed = Json::parse(patches);
  ASSERT_TRUE(parsed && parsed->if_array()) << patches;
  EXPECT_NE(patches.find("\"join-address\""), std::string::npos) << "the join dialog opens\n" << patches;
  EXPECT_EQ(patches.find("welcome-title"), std::string::npos) << patches;

  // A page loaded again gets the whole view, as it now is.
  const std::string again = served.body("/frame" + t);
  // The open dialog is kept by the app and not by the page, so a fresh /frame after the click
  // holds both the title and the dialog.
  EXPECT_NE(again.find("welcome-title"), std::string::npos);
  EXPECT_NE(again.find("\"join-address\""), std::string::npos) << "with the dialog still open";

  // Two ways for a body to be wrong, both 400: text that is not JSON, and good JSON with a type
  // the app does not know. The id in the second is a real one, so the type alone is at fault.
  EXPECT_EQ(served.status("/event" + t, "-X POST --data-binary 'not json'"), 400);
  EXPECT_EQ(served.status("/event" + t, R"(-X POST --data-binary '{"type":"shout","id":"join"}')"), 400);
  // Each route takes one method. The token is right in both requests, so 405 comes from the method
  // alone: a GET on /event, then a POST on /frame.
  EXPECT_EQ(served.status("/event" + t), 405);
  EXPECT_EQ(served.status("/frame" + t, "-X POST --data-binary x"), 405);
}

// The head sent first has no blank line at its end, so it is never complete. The doubled
// backslashes leave the \r\n for the shell's printf to turn into bytes, and -m 2 keeps curl from
// waiting longer than two seconds on the open connection.
TEST_F(ServedPage, ABrokenRequestIsRefusedAndTheServerGoesOn) {
  // Half a request, then the connection closes; then a head too long.
  run_shell("printf 'GET /frame HTTP/1.1\\r\\nHost: 127.0.0.1:" + served.port() +
            "\\r\\n' | curl -s -m 2 telnet://127.0.0.1:" + served.port() + " >/dev/null");
  const std::string long_header = "-H " + shell_quote("X-Long: " + std::string(40000, 'a'));
  // The request is right but for its 40000-byte header, so 413 is about size alone. The plain
  // request after it has to get 200 from the same process, which shows that neither bad request
  // ended the server.
  EXPECT_EQ(served.status("/frame?token=" + served.token(), long_header), 413);
  EXPECT_EQ(served.status("/frame?token=" + served.token()), 200);
}

TEST(ServedGame, WorkThatEndsOnItsOwnReachesThePage) {
  if (!installed("curl") || !installed("git")) GTEST_SKIP() << "curl or git is not installed";
  testing::ScratchFolder game;
  // The view needs a repository with a commit. --allow-empty makes one without files, and the -c
  // options give a name and address for this commit only, so the machine's git settings need not
  // have any.
  run_shell("cd " + shell_quote(game.path().string()) +
            " && git init -q -b main && git -c user.name=A -c user.email=a@example.com commit -q --allow-empty -m Start");
  Served served({game.path().string()});
  ASSERT_FALSE(served.address().empty()) << served.log();
  const std::string t = "?token=" + served.token();
  const std::string frame = served.body("/frame" + t);
  ASSERT_NE(frame.find("\"game-name\""), std::string::npos) << frame;
  // The look runs on the pool; its outcome comes as patches of their own.
  std::string seen = frame;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Either a footer state or a problem counts as the end, since the test is about the outcome
  // reaching the page and not about which one it is.
  auto ended = [&] {
    return seen.find("\"id\":\"footer-state\"") != std::string::npos || seen.find("\"id\":\"problem\"") != std::string::npos;
  };
  // Each answer is added to what was seen before, because a patch is handed out once: a later
  // request would no longer hold it. The first frame is in there too, so work that ended early
  // needs no wait. The deadline keeps a lost patch from hanging the test.
  while (!ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    seen += served.body("/patches" + t);
  }
  EXPECT_TRUE(ended()) << seen;
  // Once shown, nothing more comes.
  EXPECT_EQ(served.body("/patches" + t), "[]");
}

// A picture file in the work in progress: its tile's picture is made by
// the worker process, named in the page's patches, and served by its
// number behind the page's token.
TEST(ServedGame, APreviewsPictureComesThroughItsOwnRoute) {
  if (!installed("curl") || !installed("git")) GTEST_SKIP() << "curl or git is not installed";
  testing::ScratchFolder game;
  run_shell("cd " + shell_quote(game.path().string()) +
            " && git init -q -b main && git config user.name A && git config user.email a@example.com"
            " && git commit -q --allow-empty -m Start");
  preview::Image red{.width = 8, .height = 4, .bgra = {}};
  // 8 by 4 is 32 pixels of four bytes each, 128 in all. The order is blue, green, red, alpha, so
  // 0, 0, 255, 255 is opaque red.
  for (int i = 0; i < 32; ++i) red.bgra.insert(red.bgra.end(), {0, 0, 255, 255});
  fs::create_directories(game / "art");
  {
    // The inner braces close the stream, and so write out its last bytes, before the app starts
    // and looks at the folder. Binary mode keeps the bytes as they are.
    std::ofstream out(game / "art" / "tree.png", std::ios::binary);
    out << *preview::png_of(red);
  }
  Served served({game.path().string()});
  ASSERT_FALSE(served.address().empty()) << served.log();
  const std::string t = "?token=" + served.token();
  std::string seen = served.body("/frame" + t);
  // Looks through all that has come so far before it asks for more, so a text that came with an
  // earlier answer is found at once. Each call has 120 seconds of its own, and a false result ends
  // the test at the ASSERT around it.
  auto wait_for = [&](const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (seen.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      seen += served.body("/patches" + t);
    }
    return seen.find(what) != std::string::npos;
  };
  ASSERT_TRUE(wait_for("\"id\":\"footer-state\"")) << seen << served.log();
  served.event(R"({"type":"input","id":"name","value":"Walls"})");
  // The click's own answer is kept, since the tile may already be in it and would not be sent
  // again by /patches. The answer to the typed name is not needed.
  seen += served.event(R"({"type":"click","id":"start"})");
  ASSERT_TRUE(wait_for("\"file-mine-art/tree.png\"")) << seen << served.log();
  ASSERT_TRUE(wait_for("\"image\":\"")) << seen << served.log();
  // The searched text is 9 characters long, so at is the first character of the value, and the
  // name runs up to the next quote. From "image":"7" comes 7, and the address becomes /image/7
  // with the token behind it.
  const auto at = seen.find("\"image\":\"") + 9;
  const std::string name = seen.substr(at, seen.find('"', at) - at);
  EXPECT_EQ(served.status("/image/" + name + t), 200);
  const std::string head = served.body("/image/" + name + t, "-D - -o /dev/null");
  EXPECT_NE(head.find("Content-Type: image/png"), std::string::npos) << head;
  const std::string png = served.body("/image/" + name + t);
  // A PNG begins with the byte 0x89 and then the letters PNG, so the comparison starts at index 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(served.status("/image/" + name), 403) << "a picture, too, only with the token";
}

// Headless chromium on the served page.
class ServedPageInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    node_tools_ = testing::node_tools_dir();
    const bool have_puppeteer = node_tools_ && fs::exists(*node_tools_ / "node_modules" / "puppeteer-core");
    // TARNEL_CHROMIUM names another browser program, and chromium is the fallback. What is missing
    // makes the test skip on a person's machine but fail where CI is set, so that it cannot drop
    // out there unnoticed.
    const char* chromium = std::getenv("TARNEL_CHROMIUM");
    if (!have_puppeteer || !installed("node") || !installed(chromium ? chromium : "chromium") ||
        !installed("compare") || !fs::exists(chosen_fonts[0]) || !fs::exists(chosen_fonts[1])) {
      if (std::getenv("CI")) FAIL() << "node, puppeteer-core, chromium, ImageMagick and DejaVu Sans are needed";
      GTEST_SKIP() << "node, puppeteer-core, chromium, ImageMagick or DejaVu Sans is missing";
    }
    fs::create_directories(shots_ / "fonts");
    for (const fs::path font : chosen_fonts) fs::create_symlink(font, shots_ / "fonts" / font.filename());
    std::string conf = fonts_conf;
    // Both placeholders are 7 characters long, which is the count that replace takes out. The font
    // cache goes to the scratch folder too, so no cache from the machine plays a part.
    conf.replace(conf.find("@FONTS@"), 7, (shots_ / "fonts").string());
    conf.replace(conf.find("@CACHE@"), 7, (shots_ / "fc-cache").string());
    shots_.write("fonts.conf", conf);
  }

  // The page's looks by scheme; the PNGs land in the scratch folder.
  Json screenshot(const Served& served, int width, int height) {
    // HOME and the font settings point into the scratch folder, and NODE_PATH lets the script find
    // puppeteer-core. Standard error goes to node.log, because standard output has to be nothing
    // but the JSON that is parsed below.
    const std::string line =
        "cd " + shell_quote(shots_.path().string()) + " && HOME=" + shell_quote(shots_.path().string()) +
        " FONTCONFIG_FILE=" + shell_quote((shots_ / "fonts.conf").string()) +
        " NODE_PATH=" + shell_quote((*node_tools_ / "node_modules").string()) + " node " +
        shell_quote((testing::source_dir() / "app/tests/support/screenshot.js").string()) + " " +
        shell_quote(served.address()) + " " + shell_quote(shots_.path().string()) + " " + std::to_string(width) +
        " " + std::to_string(height) + " 2>" + shell_quote((shots_ / "node.log").string());
    const std::string said = run_shell(line);
    auto looks = Json::parse(said);
    // The failure is recorded here with both logs, and the empty object lets the caller go on:
    // look_of gives an empty string for whatever it is asked.
    if (!looks || !looks->if_object()) {
      ADD_FAILURE() << said << platform::read_file(shots_ / "node.log").value_or("") << served.log();
      return Json::obj({});
    }
    return *looks;
  }


  // The program settles its fonts from the same chosen ones chromium has.
  std::vector<std::pair<std::string, std::string>> chosen_fonts_env() const {
    return {{"FONTCONFIG_FILE", (shots_ / "fonts.conf").string()}};
  }

  std::optional<fs::path> node_tools_;
  testing::ScratchFolder shots_;
};

// A missing scheme, a missing entry and a value that is not a string all give the empty string, so
// a comparison fails with a readable message and no null pointer is followed.
std::string look_of(const Json& looks, const char* scheme, const char* what) {
  const Json* one = looks.get(scheme);
  const Json* value = one ? one->get(what) : nullptr;
  return value && value->as_str() ? std::string(*value->as_str()) : "";
}

TEST_F(ServedPageInChromium, TheRootViewMatchesItsGoldensInLightAndDark) {
  Served served({}, chosen_fonts_env());
  ASSERT_FALSE(served.address().empty()) << served.log();
  constexpr int width = 480, height = 780;
  const Json looks = screenshot(served, width, height);
  EXPECT_EQ(look_of(looks, "light", "background"), "rgb(247, 247, 249)");
  EXPECT_EQ(look_of(looks, "dark", "background"), "rgb(17, 17, 19)");
  // DejaVu Sans has a bold of its own, so it stays; fontconfig draws 600
  // with that bold.
  EXPECT_EQ(look_of(looks, "light", "titleFont"), "\"DejaVu Sans\", system-ui, sans-serif");
  EXPECT_EQ(look_of(looks, "light", "titleWeight"), "600");
  for (const char* scheme : {"light", "dark"}) {
    EXPECT_NE(look_of(looks, scheme, "text").find("Which game are you working on?"), std::string::npos) << scheme;
    // A missing list fails just as a filled one does, so a script that stops reporting errors
    // cannot pass for a page without them.
    const Json* errors = looks.get(scheme) ? looks.get(scheme)->get("errors") : nullptr;
    EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << "the page refused something: "
                                                                               << (errors ? errors->to_string() : "");
  }

  const fs::path goldens = testing::source_dir() / "app/tests/serve/goldens";
  // Being set is enough, whatever the value, even an empty one. The pictures are then copied into
  // the source tree and the comparison is passed over, so such a run says nothing about the look.
  const bool rewrite = std::getenv("TARNEL_UPDATE_GOLDENS") != nullptr;
  for (const char* scheme : {"light", "dark"}) {
    const std::string name = std::string("root-") + scheme + ".png";
    ASSERT_TRUE(fs::exists(shots_ / name)) << platform::read_file(shots_ / "node.log").value_or("");
    if (rewrite) {
      fs::create_directories(goldens);
      fs::copy_file(shots_ / name, goldens / name, fs::copy_options::overwrite_existing);
      continue;
    }
    ASSERT_TRUE(fs::exists(goldens / name)) << "no golden " << name << "; write them with TARNEL_UPDATE_GOLDENS=1";
    // Anti-aliasing may move a few edge pixels between versions of the
    // renderer; a changed colour, layout or word moves thousands.
    const long differ = served::differing_pixels(shots_ / name, goldens / name);
    EXPECT_GE(differ, 0) << name << ": not comparable (another size?)";
    // 480 times 780 is 374400 pixels, and a five-hundredth of that, in whole numbers, is 748. The
    // check above is needed as well, because a negative count would pass this one.
    EXPECT_LE(differ, width * height / 500) << name << ": " << differ << " pixels differ; screenshot in "
                                            << (shots_ / name);
  }
}

TEST_F(ServedPageInChromium, WordsFromOutsideStayText) {
  testing::ScratchFolder game;
  // The name has no slash in it, so it is one folder and not a path of several. Shown as markup it
  // would make an image and a bold element; shown as text it is found below letter for letter.
  const fs::path folder = game / "<img src=x onerror=alert(1)><b>bold";
  fs::create_directories(folder);
  Served served({folder.string()}, chosen_fonts_env());
  ASSERT_FALSE(served.address().empty()) << served.log();
  const Json looks = screenshot(served, 480, 780);
  EXPECT_NE(look_of(looks, "light", "text").find("<img src=x onerror=alert(1)><b>bold"), std::string::npos)
      << looks.to_string();
  EXPECT_EQ(look_of(looks, "light", "markup"), "0") << "the page made elements from a folder's name";
}

}  // namespace
}  // namespace tarnel::app
